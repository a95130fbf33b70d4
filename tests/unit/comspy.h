// A test's view of one thread's COM apartment while that thread is busy elsewhere (blocked in a wait,
// say): an initialisation spy registered on the thread, counting its CoInitializeEx and CoUninitialize
// calls as COM itself reports them.
#pragma once
#include <objbase.h>
#include <objidl.h>

#include <atomic>

// Registered with CoRegisterInitializeSpy on the thread to watch; lives as long as the registration.
struct InitializeSpy : IInitializeSpy {
    std::atomic<long> depth{0}; // initialisations in force on the spied thread
    std::atomic<int> joined{0}; // initialisations that took, in all
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
        *out = iid == IID_IUnknown || iid == IID_IInitializeSpy ? this : nullptr;
        return *out ? S_OK : E_NOINTERFACE;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return 2; }
    ULONG STDMETHODCALLTYPE Release() override { return 1; }
    HRESULT STDMETHODCALLTYPE PreInitialize(DWORD, DWORD) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE PostInitialize(HRESULT hr, DWORD, DWORD refs) override {
        if (SUCCEEDED(hr)) ++joined;
        depth = long(refs);
        return hr;
    }
    HRESULT STDMETHODCALLTYPE PreUninitialize(DWORD) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE PostUninitialize(DWORD refs) override {
        depth = long(refs);
        return S_OK;
    }
};
