#include <cstdio>

int main(int argc, char** argv) {
    std::puts("Pelmora (Amber Version 1.0.1)");
    return 0;
}
