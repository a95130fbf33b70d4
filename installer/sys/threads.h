// A lock and a detached thread straight from the Windows API. The standard library's std::thread and
// std::mutex would link a POSIX thread layer of their own into the executable for the same two calls.
#pragma once
#include <windows.h>

#include <memory>
#include <utility>

// A slim reader/writer lock used exclusively; needs no set-up or clean-up, so it may be a global.
class Lock {
  public:
    Lock() = default;
    Lock(const Lock&) = delete;
    Lock& operator=(const Lock&) = delete;
    void lock() { AcquireSRWLockExclusive(&srw_); }
    void unlock() { ReleaseSRWLockExclusive(&srw_); }

  private:
    SRWLOCK srw_ = SRWLOCK_INIT;
};

// Holds a Lock for its scope.
class Locked {
  public:
    explicit Locked(Lock& l) : l_(l) { l_.lock(); }
    Locked(const Locked&) = delete;
    Locked& operator=(const Locked&) = delete;
    ~Locked() { l_.unlock(); }

  private:
    Lock& l_;
};

// Runs task on a new thread that nobody joins. False when no thread could be made (task not run).
template <typename F> bool startThread(F task) {
    auto owned = std::make_unique<F>(std::move(task));
    auto body = [](void* arg) -> DWORD {
        std::unique_ptr<F> f(static_cast<F*>(arg));
        (*f)();
        return 0;
    };
    HANDLE h = CreateThread(nullptr, 0, body, owned.get(), 0, nullptr);
    if (!h) return false;
    owned.release();
    CloseHandle(h);
    return true;
}
