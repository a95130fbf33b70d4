// Thin owners of Windows handles: released on every way out, by construction.
#pragma once
#include "sys/api.h"

#include <utility>

template <typename T, void (*Free)(T)> class Holder {
  public:
    Holder() = default;
    explicit Holder(T v) : v_(v) {}
    Holder(const Holder&) = delete;
    Holder& operator=(const Holder&) = delete;
    Holder(Holder&& o) noexcept : v_(std::exchange(o.v_, T{})) {}
    Holder& operator=(Holder&& o) noexcept {
        reset(std::exchange(o.v_, T{}));
        return *this;
    }
    ~Holder() { reset(); }
    T get() const { return v_; }
    T* out() {
        reset();
        return &v_;
    }
    explicit operator bool() const { return v_ != T{}; }
    void reset(T v = T{}) {
        if (v_ != T{}) Free(v_);
        v_ = v;
    }
    T release() { return std::exchange(v_, T{}); }

  private:
    T v_{};
};

namespace holders {
inline void closeHandle(HANDLE h) {
    if (h != INVALID_HANDLE_VALUE) CloseHandle(h);
}
inline void closeKey(HKEY k) { w32::RegCloseKey(k); }
inline void deleteGdi(HGDIOBJ o) { w32::DeleteObject(o); }
inline void deleteDc(HDC dc) { w32::DeleteDC(dc); }
inline void freeCoMem(void* p) { w32::CoTaskMemFree(p); }
inline void freeLocal(void* p) { LocalFree(p); }
inline void findClose(HANDLE h) {
    if (h != INVALID_HANDLE_VALUE) FindClose(h);
}
template <typename I> void releaseCom(I* p) { p->Release(); }
} // namespace holders

// Binds every bound-on-first-use function that a destructor here (or EndPaint's and a shape's) calls. A
// destructor must not be the first caller: a failure to bind there cannot be reported and ends the
// process through std::terminate. Called once at start-up, where such a failure is shown as any other.
inline void bindReleases() {
    w32::RegCloseKeyPtr();
    w32::DeleteObjectPtr();
    w32::DeleteDCPtr();
    w32::CoTaskMemFreePtr();
    w32::CoUninitializePtr();
    w32::SelectObjectPtr();
    w32::EndPaintPtr();
}

using HandleHolder = Holder<HANDLE, holders::closeHandle>;
using KeyHolder = Holder<HKEY, holders::closeKey>;
using GdiHolder = Holder<HGDIOBJ, holders::deleteGdi>;
using DcHolder = Holder<HDC, holders::deleteDc>;
using CoMemHolder = Holder<void*, holders::freeCoMem>;
template <typename I> using ComHolder = Holder<I*, holders::releaseCom<I>>;

// Selects an object into a DC and puts the earlier one back on every way out.
class SelectionHolder {
  public:
    SelectionHolder(HDC dc, HGDIOBJ obj) : dc_(dc), old_(w32::SelectObject(dc, obj)) {}
    ~SelectionHolder() { w32::SelectObject(dc_, old_); }
    SelectionHolder(const SelectionHolder&) = delete;
    SelectionHolder& operator=(const SelectionHolder&) = delete;

  private:
    HDC dc_;
    HGDIOBJ old_;
};

// COM on this thread, apartment-threaded, while the holder lives: uninitialised again on the same thread,
// on every way out, when the initialisation took.
class ComApartment {
  public:
    ComApartment() : joined_(SUCCEEDED(w32::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED))) {}
    ~ComApartment() {
        if (joined_) w32::CoUninitialize();
    }
    ComApartment(const ComApartment&) = delete;
    ComApartment& operator=(const ComApartment&) = delete;

  private:
    bool joined_;
};
