// Test-only powershell.exe. Wine's own is a stub that does nothing, so this one understands exactly one
// command: the installer's shortcut script
//   -NoProfile -WindowStyle Hidden -Command "$ws = New-Object -ComObject WScript.Shell; $s =
//   $ws.CreateShortcut('lnk'); $s.TargetPath = 'target'; $s.WorkingDirectory = 'dir';
//   $s.IconLocation = 'icon,0'; $s.Save()"
// Each single-quoted string is read by PowerShell's rules: any of ' ‘ ’ ‚ ‛ opens and closes it, and a
// quote character followed by another one stands for the second. The shortcut is then written through
// the shell-link object, with COM initialised on this program's own thread. Anything else: exit 2;
// a failure of the shell-link object: exit 3.
// Environment, for tests:
//   METERLYN_PS_LOG   file that receives the script, one line per call
//   METERLYN_PS_GATE  folder of a rendezvous (gate.h): each call waits there before it writes
//   METERLYN_PS_EXIT  when set, exit with this code after the rendezvous, writing nothing
//   TOOL_LOG          file that receives the arguments and how this run was started (toollog.h)
#include "gate.h"
#include "toollog.h"

#include <objbase.h>
#include <shlobj.h>
#include <shobjidl.h>

#include <cwchar>
#include <string>

namespace {
bool isQuote(wchar_t c) { return c == L'\'' || (c >= 0x2018 && c <= 0x201B); }

bool literal(const std::wstring& s, size_t& i, const wchar_t* text) {
    size_t n = wcslen(text);
    if (s.compare(i, n, text) != 0) return false;
    i += n;
    return true;
}

bool quoted(const std::wstring& s, size_t& i, std::wstring& out) {
    if (i >= s.size() || !isQuote(s[i])) return false;
    ++i;
    out.clear();
    while (i < s.size()) {
        wchar_t c = s[i++];
        if (isQuote(c)) {
            if (i >= s.size() || !isQuote(s[i])) return true;
            c = s[i++];
        }
        out += c;
    }
    return false; // unterminated
}

bool endsWithLnk(const std::wstring& p) {
    return p.size() > 4 && _wcsicmp(p.c_str() + p.size() - 4, L".lnk") == 0;
}

// The shell-link object, also where a test took its class out of the registry to send the installer
// this way: then straight from shell32, which serves it whether registered or not.
IShellLinkW* makeLink() {
    IShellLinkW* link = nullptr;
    if (CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER, IID_IShellLinkW,
                         reinterpret_cast<void**>(&link)) == S_OK)
        return link;
    using GetClassObject = HRESULT(WINAPI*)(REFCLSID, REFIID, void**);
    HMODULE shell = LoadLibraryW(L"shell32.dll");
    auto get = shell ? reinterpret_cast<GetClassObject>(
                           reinterpret_cast<void*>(GetProcAddress(shell, "DllGetClassObject")))
                     : nullptr;
    IClassFactory* factory = nullptr;
    if (!get || get(CLSID_ShellLink, IID_IClassFactory, reinterpret_cast<void**>(&factory)) != S_OK)
        return nullptr;
    link = nullptr;
    factory->CreateInstance(nullptr, IID_IShellLinkW, reinterpret_cast<void**>(&link));
    factory->Release();
    return link;
}

int writeLink(const std::wstring& lnk, const std::wstring& target, const std::wstring& dir,
              const std::wstring& iconPath, int iconIndex) {
    if (FAILED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED))) return 3;
    int rc = 3;
    if (IShellLinkW* link = makeLink()) {
        IPersistFile* file = nullptr;
        if (SUCCEEDED(link->SetPath(target.c_str())) && SUCCEEDED(link->SetWorkingDirectory(dir.c_str())) &&
            SUCCEEDED(link->SetIconLocation(iconPath.c_str(), iconIndex)) &&
            SUCCEEDED(link->QueryInterface(IID_IPersistFile, reinterpret_cast<void**>(&file))) && file) {
            if (file->Save(lnk.c_str(), TRUE) == S_OK) rc = 0;
            file->Release();
        }
        link->Release();
    }
    CoUninitialize();
    return rc;
}
} // namespace

int wmain(int argc, wchar_t** argv) {
    toolLog(L"powershell", argc, argv);
    const wchar_t* const flags[] = {L"-NoProfile", L"-WindowStyle", L"Hidden", L"-Command"};
    if (argc != 6) return 2;
    for (int i = 0; i < 4; ++i)
        if (wcscmp(argv[i + 1], flags[i]) != 0) return 2;
    const std::wstring script = argv[5];
    gate::record(L"METERLYN_PS_LOG", script);

    std::wstring lnk, target, dir, icon;
    size_t i = 0;
    bool ok = literal(script, i, L"$ws = New-Object -ComObject WScript.Shell; $s = $ws.CreateShortcut(") &&
              quoted(script, i, lnk) && literal(script, i, L"); $s.TargetPath = ") &&
              quoted(script, i, target) && literal(script, i, L"; $s.WorkingDirectory = ") &&
              quoted(script, i, dir) && literal(script, i, L"; $s.IconLocation = ") &&
              quoted(script, i, icon) && literal(script, i, L"; $s.Save()") && i == script.size();
    if (!ok || !endsWithLnk(lnk)) return 2;

    // IconLocation is "path,index", the index after the last comma.
    size_t comma = icon.rfind(L',');
    if (comma == std::wstring::npos || comma + 1 == icon.size()) return 2;
    const std::wstring digits = icon.substr(comma + 1);
    if (digits.find_first_not_of(L"0123456789") != std::wstring::npos) return 2;
    int iconIndex = _wtoi(digits.c_str());

    gate::pass(L"METERLYN_PS_GATE", script);
    std::wstring forced = winutil::env(L"METERLYN_PS_EXIT");
    if (!forced.empty()) return _wtoi(forced.c_str());
    return writeLink(lnk, target, dir, icon.substr(0, comma), iconIndex);
}
