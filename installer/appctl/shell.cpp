#include "appctl/shell.h"
#include "sys/api.h"
#include "sys/holders.h"
#include "sys/text.h"

#include <exdisp.h>
#include <servprov.h>
#include <shldisp.h>
#include <shlguid.h>
#include <shobjidl.h>

#include <string>

namespace {
void freeBstr(BSTR b) { w32::SysFreeString(b); }
using BstrHolder = Holder<BSTR, freeBstr>;

// A step's failure; a success that left no object counts as one too.
std::string failed(const char* step, HRESULT hr) {
    if (SUCCEEDED(hr)) hr = E_FAIL;
    // No printf: its formatter would be linked in for this one number.
    std::string code = "0x";
    for (int shift = 28; shift >= 0; shift -= 4) code += "0123456789ABCDEF"[(unsigned long)hr >> shift & 0xF];
    return std::string(step) + ": " + code + " " + winErrorText(DWORD(hr));
}
} // namespace

bool runsElevated() {
    HANDLE raw = nullptr;
    if (!w32::OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &raw)) return true;
    HandleHolder token(raw);
    TOKEN_ELEVATION elevation{};
    DWORD size = 0;
    if (!w32::GetTokenInformation(token.get(), TokenElevation, &elevation, sizeof elevation, &size))
        return true;
    return elevation.TokenIsElevated != 0;
}

// The desktop's folder view, its shell automation object, and its ShellExecute: the program is started by
// the shell's process, not by ours. The window list is asked of the shell's own process (a local server):
// an in-process copy would know no desktop window.
std::string startThroughShell(const std::string& path, const std::string& folder) {
    w32::SysFreeStringPtr(); // bound before a holder's destructor needs it
    ComApartment com;
    ComHolder<IShellWindows> windows;
    HRESULT hr = w32::CoCreateInstance(CLSID_ShellWindows, nullptr, CLSCTX_LOCAL_SERVER, IID_IShellWindows,
                                       reinterpret_cast<void**>(windows.out()));
    if (hr != S_OK || !windows) return failed("ShellWindows", hr);

    VARIANT none{};
    none.vt = VT_EMPTY;
    long desktopWindow = 0;
    ComHolder<IDispatch> desktop;
    hr = windows.get()->FindWindowSW(&none, &none, SWC_DESKTOP, &desktopWindow, SWFO_NEEDDISPATCH,
                                     desktop.out());
    if (hr != S_OK || !desktop) return failed("FindWindowSW", hr);

    ComHolder<IServiceProvider> services;
    hr = desktop.get()->QueryInterface(IID_IServiceProvider, reinterpret_cast<void**>(services.out()));
    if (FAILED(hr) || !services) return failed("IServiceProvider", hr);
    ComHolder<IShellBrowser> browser;
    hr = services.get()->QueryService(SID_STopLevelBrowser, IID_IShellBrowser,
                                      reinterpret_cast<void**>(browser.out()));
    if (FAILED(hr) || !browser) return failed("IShellBrowser", hr);
    ComHolder<IShellView> view;
    hr = browser.get()->QueryActiveShellView(view.out());
    if (FAILED(hr) || !view) return failed("IShellView", hr);
    ComHolder<IDispatch> background;
    hr = view.get()->GetItemObject(SVGIO_BACKGROUND, IID_IDispatch,
                                   reinterpret_cast<void**>(background.out()));
    if (FAILED(hr) || !background) return failed("GetItemObject", hr);
    ComHolder<IShellFolderViewDual> folderView;
    hr = background.get()->QueryInterface(IID_IShellFolderViewDual,
                                          reinterpret_cast<void**>(folderView.out()));
    if (FAILED(hr) || !folderView) return failed("IShellFolderViewDual", hr);
    ComHolder<IDispatch> application;
    hr = folderView.get()->get_Application(application.out());
    if (FAILED(hr) || !application) return failed("Application", hr);
    ComHolder<IShellDispatch2> shell;
    hr = application.get()->QueryInterface(IID_IShellDispatch2, reinterpret_cast<void**>(shell.out()));
    if (FAILED(hr) || !shell) return failed("IShellDispatch2", hr);

    BstrHolder file(w32::SysAllocString(utf16Ptr(path)));
    BstrHolder dir(w32::SysAllocString(utf16Ptr(folder)));
    if (!file || !dir) return failed("SysAllocString", E_OUTOFMEMORY);
    VARIANT where{};
    where.vt = VT_BSTR;
    where.bstrVal = dir.get();
    // Shown as a program the user starts is; the application then shows itself as it chooses.
    VARIANT show{};
    show.vt = VT_I4;
    show.lVal = SW_SHOWNORMAL;
    hr = shell.get()->ShellExecute(file.get(), none, where, none, show);
    if (hr != S_OK) return failed("ShellExecute", hr);
    return {};
}
