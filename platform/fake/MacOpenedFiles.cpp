// The UI queue and the drop target of the test doubles: tasks wait until the test runs them, and
// drops are delivered by the test.
#include "platform/fake/FakeOpenedFiles.h"

#include <deque>
#include <mutex>

namespace {

struct DropTarget {
    WindowHandle window = nullptr;
    std::function<bool(const std::vector<std::string>&)> wants;
    std::function<bool(const std::vector<std::string>&)> onDrop;
};

// Posted from any thread, like the real queue.
std::mutex g_QueueMutex;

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
    if (!task) return;
    std::lock_guard<std::mutex> lock(g_QueueMutex);
    Queue().push_back(std::move(task));
}

void MacInstallFileDropTarget(WindowHandle window, std::function<bool(const std::vector<std::string>&)> wants,
                              std::function<bool(const std::vector<std::string>&)> onDrop) {
    Target() = DropTarget{window, std::move(wants), std::move(onDrop)};
}

int FakeRunMainQueue() {
    int ran = 0;
    for (;;) {
        std::function<void()> task;
        {
            std::lock_guard<std::mutex> lock(g_QueueMutex);
            if (Queue().empty()) break;
            task = std::move(Queue().front());
            Queue().pop_front();
        }
        task();
        ++ran;
    }
    return ran;
}

WindowHandle FakeDropTargetWindow() { return Target().window; }

bool FakeDropHoverAccepted(const std::vector<std::string>& paths) { return Target().wants && Target().wants(paths); }

bool FakeDropFiles(const std::vector<std::string>& paths) { return Target().onDrop && Target().onDrop(paths); }
