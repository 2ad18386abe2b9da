// The UI queue and the drop target of the test doubles: tasks wait until the test runs them, and
// drops are delivered by the test.
#include "platform/fake/FakeOpenedFiles.h"

#include <deque>

namespace {

struct DropTarget {
    WindowHandle window = nullptr;
    std::function<bool(const std::vector<std::string>&)> wants;
    std::function<bool(const std::vector<std::string>&)> onDrop;
};

std::deque<std::function<void()>>& Queue() {
    static std::deque<std::function<void()>> queue;
    return queue;
}

DropTarget& Target() {
    static DropTarget target;
    return target;
}

}  // namespace

void MacPostToMainQueue(std::function<void()> task) {
    if (task) Queue().push_back(std::move(task));
}

void MacInstallFileDropTarget(WindowHandle window, std::function<bool(const std::vector<std::string>&)> wants,
                              std::function<bool(const std::vector<std::string>&)> onDrop) {
    Target() = DropTarget{window, std::move(wants), std::move(onDrop)};
}

int FakeRunMainQueue() {
    int ran = 0;
    while (!Queue().empty()) {
        std::function<void()> task = std::move(Queue().front());
        Queue().pop_front();
        task();
        ++ran;
    }
    return ran;
}

WindowHandle FakeDropTargetWindow() { return Target().window; }

bool FakeDropHoverAccepted(const std::vector<std::string>& paths) { return Target().wants && Target().wants(paths); }

bool FakeDropFiles(const std::vector<std::string>& paths) { return Target().onDrop && Target().onDrop(paths); }
