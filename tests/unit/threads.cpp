// The installer's own thread start and lock (sys/threads.h), which stand in for std::thread and
// std::mutex in the product.
#include "sys/threads.h"

#include <gtest/gtest.h>

#include <memory>

namespace {

// Waits for a manual-reset event, failing the test rather than hanging when it never comes.
void awaitEvent(HANDLE e, const char* what) {
    ASSERT_EQ(WaitForSingleObject(e, 30000), WAIT_OBJECT_0) << "timed out waiting for " << what;
}

TEST(Threads, StartThreadRunsTheTaskOnAnotherThreadAndThenFreesItsCaptures) {
    HANDLE done = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    auto held = std::make_shared<int>(7);
    std::weak_ptr<int> watch = held;
    DWORD taskThread = 0;
    int seen = 0;
    ASSERT_TRUE(startThread([held, &taskThread, &seen, done] {
        taskThread = GetCurrentThreadId();
        seen = *held;
        SetEvent(done);
    }));
    held.reset(); // from here only the task's copy keeps the value alive
    awaitEvent(done, "the task");
    EXPECT_NE(taskThread, GetCurrentThreadId());
    EXPECT_EQ(seen, 7);
    // The task object is destroyed on its thread right after it returns.
    for (int i = 0; i < 3000 && !watch.expired(); ++i) Sleep(1);
    EXPECT_TRUE(watch.expired()) << "the task's captured state was never released";
    CloseHandle(done);
}

// Two threads, released together, each add to one plain counter; now and then a thread sleeps between
// its read and its write, so that a lock that did not exclude would lose the other thread's updates.
TEST(Threads, LockKeepsReadModifyWriteWhole) {
    Lock lock;
    volatile long counter = 0;
    const int rounds = 400;
    HANDLE go = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    HANDLE done[2] = {CreateEventW(nullptr, TRUE, FALSE, nullptr),
                      CreateEventW(nullptr, TRUE, FALSE, nullptr)};
    for (HANDLE e : done) {
        ASSERT_TRUE(startThread([&lock, &counter, e, go] {
            WaitForSingleObject(go, INFINITE);
            for (int i = 0; i < rounds; ++i) {
                Locked guard(lock);
                long v = counter;
                if (i % 8 == 0) Sleep(1);
                counter = v + 1;
            }
            SetEvent(e);
        }));
    }
    SetEvent(go);
    for (HANDLE e : done) awaitEvent(e, "a counting thread");
    EXPECT_EQ(counter, 2 * rounds);
    for (HANDLE e : done) CloseHandle(e);
    CloseHandle(go);
}

} // namespace
