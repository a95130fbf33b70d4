/*
 * Drives the installer from outside, as a user would: start builds an environment and launches the
 * program, the window helpers find its windows by process id and class, and clicks go to fixed
 * points of the client area. What happened is read back from pixels, window texts, files and the
 * registry. Each click first lets a pending paint finish and then waits for the window's thread,
 * so a test step sees the effect of the one before. Objects that change the machine or hold a
 * process undo that in their destructors, so their lifetimes must span the steps that rely on
 * them.
 */
#include "driver/driver.h"
#include "testsupport/limited.h"

#include <gtest/gtest.h>
#include <objbase.h>
#include <sddl.h>
#include <shellapi.h>
#include <shlguid.h>
#include <shobjidl.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <cwchar>
#include <stdexcept>

namespace drv {

// The system allocates the text, so it is released with LocalFree. Trailing line ends are cut to
// let the text stand inside a longer message; an unknown code gives an empty string.
std::wstring systemText(DWORD code) {
    wchar_t* buf = nullptr;
    DWORD n = FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
        code, MAKELANGID(LANG_ENGLISH, SUBLANG_ENGLISH_US), reinterpret_cast<wchar_t*>(&buf), 0, nullptr);
    std::wstring t = n && buf ? std::wstring(buf, n) : L"";
    if (buf) LocalFree(buf);
    while (!t.empty() && (t.back() == L'\r' || t.back() == L'\n')) t.pop_back();
    return t;
}

// Maps a Unix path to the drive under which Wine shows the root: /tmp/a becomes Z:\tmp\a. A path
// that does not begin with a slash is returned as it is.
std::wstring winPath(const std::wstring& p) {
    if (p.empty() || p[0] != L'/') return p;
    std::wstring w = L"Z:" + p;
    for (wchar_t& c : w)
        if (c == L'/') c = L'\\';
    return w;
}

std::wstring setupExe() { return winPath(env(L"METERLYN_BIN")) + L"\\MeterlynSetup.exe"; }
std::wstring standinExe() { return winPath(env(L"METERLYN_STANDIN")); }
std::wstring toolsDir() { return winPath(env(L"METERLYN_TOOLS")); }
std::wstring builtVersion() {
    std::wstring v = env(L"METERLYN_VERSION");
    // The failure is recorded but does not stop the test; the caller goes on with an empty
    // version.
    if (v.empty()) ADD_FAILURE() << "METERLYN_VERSION is not set: run the tests through CTest";
    return v;
}

namespace {
// Works depth first, because a folder can be removed only once it is empty. Errors are passed
// over, so a file still held open stays behind together with the folders above it.
void removeAll(const std::wstring& path) {
    DWORD a = GetFileAttributesW(path.c_str());
    if (a == INVALID_FILE_ATTRIBUTES) return;
    // Windows refuses to delete a file marked read-only.
    SetFileAttributesW(path.c_str(), a & ~DWORD(FILE_ATTRIBUTE_READONLY));
    // A junction or directory link is removed as itself and not entered, so what it points to
    // keeps its contents.
    if ((a & FILE_ATTRIBUTE_DIRECTORY) && !(a & FILE_ATTRIBUTE_REPARSE_POINT)) {
        WIN32_FIND_DATAW fd;
        HANDLE h = FindFirstFileW((path + L"\\*").c_str(), &fd);
        if (h != INVALID_HANDLE_VALUE) {
            do {
                std::wstring n = fd.cFileName;
                if (n != L"." && n != L"..") removeAll(path + L"\\" + n);
            } while (FindNextFileW(h, &fd));
            FindClose(h);
        }
    }
    if (a & FILE_ATTRIBUTE_DIRECTORY)
        RemoveDirectoryW(path.c_str());
    else
        DeleteFileW(path.c_str());
}

} // namespace

// Makes the parents first. The test on k stops at the drive: C:\a\b has its last backslash at 4
// and recurses, C:\a has it at 2 and does not. A folder that exists already makes CreateDirectoryW
// fail, which does no harm.
void makeDirs(const std::wstring& path) {
    size_t k = path.find_last_of(L'\\');
    if (k != std::wstring::npos && k > 2) makeDirs(path.substr(0, k));
    CreateDirectoryW(path.c_str(), nullptr);
}

TempDir::TempDir(const std::wstring& hint) {
    static std::atomic<int> counter{0};
    wchar_t tmp[MAX_PATH];
    GetTempPathW(MAX_PATH, tmp);
    std::wstring base = tmp;
    if (!base.empty() && base.back() == L'\\') base.pop_back();
    // The process id separates test programs running at once, the counter separates objects within
    // one, and the tick count separates a reused process id from an earlier run.
    path = base + L"\\mt-" + hint + L"-" + std::to_wstring(GetCurrentProcessId()) + L"-" +
           std::to_wstring(counter++) + L"-" + std::to_wstring(GetTickCount());
    removeAll(path);
    makeDirs(path);
}

TempDir::~TempDir() { removeAll(path); }

// Remembers the user's present value before replacing it. RRF_NOEXPAND keeps variables such as
// %USERPROFILE% unexpanded, so the destructor puts back the same text; when no value was there,
// old stays empty and the destructor deletes the value instead.
ShellFolder::ShellFolder(const std::wstring& valueName, const std::wstring& folder) : name(valueName) {
    wchar_t buf[4096] = {};
    DWORD size = sizeof buf;
    if (RegGetValueW(HKEY_CURRENT_USER, userShellFolders, name.c_str(),
                     RRF_RT_REG_SZ | RRF_RT_REG_EXPAND_SZ | RRF_NOEXPAND, nullptr, buf,
                     &size) == ERROR_SUCCESS)
        old = buf;
    set(folder);
}

ShellFolder::~ShellFolder() {
    if (old)
        set(*old);
    else
        RegDeleteKeyValueW(HKEY_CURRENT_USER, userShellFolders, name.c_str());
}

// The size is in bytes and includes the closing NUL, as the registry expects for strings.
void ShellFolder::set(const std::wstring& folder) const {
    RegSetKeyValueW(HKEY_CURRENT_USER, userShellFolders, name.c_str(), REG_EXPAND_SZ, folder.c_str(),
                    DWORD((folder.size() + 1) * sizeof(wchar_t)));
}

// Without a base the folders go below the object's own temporary folder. Three of them reach the
// program as environment variables through env(), while Desktop and Programs are redirected in the
// current user's registry, so both parts are needed for a full profile.
Profile::Profile(const std::wstring& base) {
    const std::wstring at = base.empty() ? root.path : base;
    localAppData = at + L"\\Local";
    appData = at + L"\\Roaming";
    userProfile = at + L"\\User";
    desktop = userProfile + L"\\Desktop";
    makeDirs(localAppData);
    makeDirs(appData);
    makeDirs(desktop);
    shellDesktop.emplace(L"Desktop", desktop);
    shellPrograms.emplace(L"Programs", appData + L"\\Microsoft\\Windows\\Start Menu\\Programs");
}

void Profile::moveDesktop(const std::wstring& folder, bool keepOld) {
    makeDirs(folder);
    // RemoveDirectoryW takes only an empty folder, so a desktop that holds files stays even when
    // keepOld is false.
    if (!keepOld) RemoveDirectoryW((userProfile + L"\\Desktop").c_str());
    desktop = folder;
    // Changes the value through the existing object, which still remembers what the user had
    // before the test and restores that.
    shellDesktop->set(folder);
}

std::map<std::wstring, std::wstring> Profile::env() const {
    return {{L"LOCALAPPDATA", localAppData}, {L"APPDATA", appData}, {L"USERPROFILE", userProfile}};
}

std::wstring Profile::startMenuLnk() const {
    return appData + L"\\Microsoft\\Windows\\Start Menu\\Programs\\Meterlyn.lnk";
}

// The source gives up its handle, otherwise its destructor would end the process that the new
// object now holds.
Proc::Proc(Proc&& o) noexcept : handle(o.handle), pid(o.pid) { o.handle = nullptr; }
// A swap: the process held here before passes to o and is ended when o is destroyed.
Proc& Proc::operator=(Proc&& o) noexcept {
    std::swap(handle, o.handle);
    std::swap(pid, o.pid);
    return *this;
}
// Leaving a test early therefore ends its process. TerminateProcess only begins the end, so the
// wait gives Windows time to release the files before a temporary folder is removed.
Proc::~Proc() {
    if (!handle) return;
    if (running()) {
        TerminateProcess(handle, 1);
        WaitForSingleObject(handle, 5000);
    }
    CloseHandle(handle);
}
bool Proc::running() const { return handle && WaitForSingleObject(handle, 0) == WAIT_TIMEOUT; }
// No value means that the process was still running at the timeout, which keeps it apart from any
// exit code.
std::optional<DWORD> Proc::waitExit(DWORD timeoutMs) const {
    if (WaitForSingleObject(handle, timeoutMs) != WAIT_OBJECT_0) return std::nullopt;
    DWORD code = 0;
    GetExitCodeProcess(handle, &code);
    return code;
}

namespace {
// Merges this process's environment with the overrides, where an empty value removes the variable,
// and puts the pathFirst folders before PATH. The result is the form CreateProcessW takes: each
// NAME=value closed by a NUL, and one more NUL at the end.
std::wstring environmentBlock(std::map<std::wstring, std::wstring> overrides,
                              const std::vector<std::wstring>& pathFirst) {
    std::map<std::wstring, std::wstring> vars; // case-insensitive enough for our names
    wchar_t* block = GetEnvironmentStringsW();
    for (const wchar_t* p = block; *p; p += wcslen(p) + 1) {
        std::wstring e = p;
        // The search starts at 1 because Windows keeps entries whose name itself begins with an
        // equals sign: =C:=C:\work splits into =C: and C:\work.
        size_t eq = e.find(L'=', 1);
        if (eq == std::wstring::npos) continue;
        std::wstring name = e.substr(0, eq);
        // Windows compares variable names without case but this map does not, so an inherited name
        // takes the spelling of its override.
        for (auto& [k, v] : overrides)
            if (_wcsicmp(k.c_str(), name.c_str()) == 0) name = k;
        vars[name] = e.substr(eq + 1);
    }
    FreeEnvironmentStringsW(block);
    if (!pathFirst.empty()) {
        std::wstring pathName = L"PATH";
        for (auto& [k, v] : vars)
            if (_wcsicmp(k.c_str(), L"PATH") == 0) pathName = k;
        std::wstring front;
        for (const auto& f : pathFirst) front += f + L";";
        // An override of PATH replaces the inherited tail, not the folders in front: T in
        // pathFirst and A;B as the override give T;A;B. It is then taken out of overrides, or the
        // loop below would replace the joined value.
        auto it = overrides.find(L"PATH");
        std::wstring rest = it != overrides.end() ? it->second : vars[pathName];
        overrides.erase(L"PATH");
        vars.erase(pathName);
        vars[L"PATH"] = front + rest;
    }
    for (auto& [k, v] : overrides) {
        // Drops the name in every spelling, so that the block cannot carry the same variable
        // twice.
        for (auto it = vars.begin(); it != vars.end();) {
            if (_wcsicmp(it->first.c_str(), k.c_str()) == 0)
                it = vars.erase(it);
            else
                ++it;
        }
        if (!v.empty()) vars[k] = v;
    }
    std::wstring out;
    for (auto& [k, v] : vars) out += k + L"=" + v + L'\0';
    out += L'\0';
    return out;
}
} // namespace

// An empty exe in launch means the setup program. The program's own path opens the command line as
// its first argument, and each argument is quoted on its own. Throws when the process cannot be
// started, so a returned Proc holds a process.
Proc start(const Launch& launch) {
    std::wstring exe = launch.exe.empty() ? setupExe() : launch.exe;
    std::wstring line = winutil::quoteArg(exe);
    for (const auto& a : launch.args) line += L" " + winutil::quoteArg(a);
    std::wstring envBlock = environmentBlock(launch.env, launch.pathFirst);
    STARTUPINFOW si{};
    si.cb = sizeof si;
    PROCESS_INFORMATION pi{};
    // Wine reports ERROR_INTERNAL_ERROR when the new process ends before the loader has finished its
    // start-up, before any code of the program runs; it happens rarely (a few times in many full test
    // runs), and the next start works. That one error is retried, and said on stderr; any other fails.
    for (int attempt = 1;; ++attempt) {
        const wchar_t* cwd = launch.cwd.empty() ? nullptr : launch.cwd.c_str();
        bool started = winutil::createAs(launch.elevated, exe.c_str(), line.data(),
                                         CREATE_UNICODE_ENVIRONMENT, envBlock.data(), cwd, &si, &pi);
        if (started) break;
        DWORD error = GetLastError();
        // The third failed attempt is the last, even for the error that is retried.
        if (error != ERROR_INTERNAL_ERROR || attempt == 3)
            throw std::runtime_error("cannot start " + utf8(exe) + ": error " + std::to_string(error));
        std::fprintf(stderr, "start of %s: error %lu from Wine's process start-up, trying again\n",
                     utf8(exe).c_str(), error);
        Sleep(200);
    }
    // Only the process handle is kept; from here Proc owns it and closes it.
    CloseHandle(pi.hThread);
    Proc p;
    p.handle = pi.hProcess;
    p.pid = pi.dwProcessId;
    return p;
}

// Replaces a file of that name. A failed copy throws, so a test does not go on with a missing
// program.
std::wstring copyAs(const std::wstring& file, const std::wstring& folder, const std::wstring& name) {
    makeDirs(folder);
    std::wstring to = folder + L"\\" + name;
    if (!CopyFileW(file.c_str(), to.c_str(), FALSE))
        throw std::runtime_error("cannot copy to " + utf8(to) + ": error " + std::to_string(GetLastError()));
    return to;
}

namespace {
struct FindArgs {
    DWORD pid;
    const wchar_t* cls;
    HWND found;
};
// Returning TRUE goes on to the next window and FALSE ends the enumeration, so the first visible
// window of the process and class is taken. Hidden ones are passed over, as a user could not see
// them either.
BOOL CALLBACK findTop(HWND w, LPARAM lp) {
    auto* a = reinterpret_cast<FindArgs*>(lp);
    DWORD pid = 0;
    GetWindowThreadProcessId(w, &pid);
    if (pid != a->pid) return TRUE;
    wchar_t cls[64] = {};
    GetClassNameW(w, cls, 64);
    if (wcscmp(cls, a->cls) != 0 || !IsWindowVisible(w)) return TRUE;
    a->found = w;
    return FALSE;
}
HWND findWindowOf(DWORD pid, const wchar_t* cls) {
    FindArgs a{pid, cls, nullptr};
    EnumWindows(findTop, LPARAM(&a));
    return a.found;
}
} // namespace

// Also stops waiting when the process ends, so a program that fails at its start does not use up
// the whole timeout. Null then tells the caller that there is no window.
HWND waitWizard(const Proc& p, DWORD timeoutMs) {
    HWND w = nullptr;
    waitFor([&] { return (w = findWindowOf(p.pid, L"MeterlynSetupWizard")) != nullptr || !p.running(); },
            timeoutMs);
    if (w) sync(w);
    return w;
}

// The wizard ignores WM_CLOSE while a task is running, so this belongs on an idle page. A process
// that does not end in time shows as exit code 99.
void closeWizard(HWND wizard, const Proc& p, const std::string& what) {
    PostMessageW(wizard, WM_CLOSE, 0, 0);
    EXPECT_EQ(p.waitExit().value_or(99), 0u) << what;
}

// A sent message returns once the window's thread has handled it, so earlier sent messages are
// through by then. The limit of 10 seconds keeps a hung window from hanging the test.
void sync(HWND window) {
    DWORD_PTR r = 0;
    SendMessageTimeoutW(window, WM_NULL, 0, 0, SMTO_NORMAL, 10000, &r);
}

void paintPending(HWND window) {
    waitFor(
        [&] {
            // Without RDW_INVALIDATE this paints only what is already marked as stale; an empty
            // update region then shows that the paint is done.
            RedrawWindow(window, nullptr, nullptr, RDW_UPDATENOW);
            return !GetUpdateRect(window, nullptr, FALSE);
        },
        5000);
}

void click(HWND window, int x, int y) {
    // A person clicks on the picture on screen: a pending paint (and so the click regions it
    // rebuilds) comes first, or the click would act on the previous page's regions.
    paintPending(window);
    // Delivered as a sent message, not a posted one: sent messages are handled in the order sent,
    // so the WM_NULL of sync returns only once the click's handler has run (or entered a modal loop
    // such as a message box). A posted click could still be waiting behind it.
    SendNotifyMessageW(window, WM_LBUTTONUP, 0, MAKELPARAM(x, y));
    sync(window);
}

// The offsets lead into the button: in a client area of 600 by 400 with fromRight 120, the point
// is 524, 372. Taken from the bottom right corner, it holds for any window size.
POINT footerPoint(HWND wizard, int fromRight) {
    RECT c{};
    GetClientRect(wizard, &c);
    return {c.right - fromRight + 44, c.bottom - 44 + 16};
}
void clickFooter(HWND wizard, int fromRight) {
    POINT pt = footerPoint(wizard, fromRight);
    click(wizard, pt.x, pt.y);
}
void clickNext(HWND wizard) { clickFooter(wizard, btnNext); }
// The last page shows Finish in the place where other pages have Cancel.
void clickFinish(HWND wizard) { clickFooter(wizard, btnCancel); }
void clickBrowse(HWND wizard) { click(wizard, browsePoint.x, browsePoint.y); }

// Tells the page from outside by the colours at the button places, sampled 4 pixels in from each
// place's start. Pages that differ only above the footer give the same name: both the install and
// the uninstall end on "done". A picture that fits no pattern is "unknown", so callers poll until
// the name they expect appears.
std::string footerPage(HWND wizard) {
    // Footer colours of the painted buttons: primary, secondary, disabled, and the bare footer.
    constexpr COLORREF accent = 0xE5D54A, button = 0x624A18, off = 0x382408, panel = 0x4F2E05;
    Capture c = capture(wizard);
    // Keeps the sample points inside the picture when the window is gone or has hardly any size.
    if (c.width < 400 || c.height < 100) return "none";
    const int y = c.height - 44 + 16;
    auto at = [&](int fromRight) { return c.at(c.width - fromRight + 4, y); };
    if (at(btnUpdate) == accent && at(btnOverwrite) == button && at(btnCancel) == button) return "existing";
    if (at(btnBack) == button && at(btnNext) == accent && at(btnCancel) == button) return "folder";
    if (at(btnUpdate) == panel && at(btnBack) == panel && at(btnNext) == accent && at(btnCancel) == button)
        return "running";
    if (at(btnBack) == panel && at(btnNext) == off && at(btnCancel) == off) return "stopping";
    if (at(btnNext) == panel && at(btnCancel) == off) return "progress";
    if (at(btnNext) == panel && at(btnCancel) == accent) return "done";
    return "unknown";
}

// Clicks in the Next place of the first page, which starts the removal. It returns with the last
// page still open, so a test can look at the state between the worker's end and the closing of the
// wizard.
HWND uninstallToLastPage(const Proc& p) {
    HWND w = waitWizard(p);
    EXPECT_TRUE(w);
    if (!w) return nullptr;
    clickNext(w);
    EXPECT_TRUE(waitFor([&] { return footerPage(w) == "done"; }, 60000)) << "the last page did not come";
    return w;
}

// #32770 is the system's class for dialogs, message boxes included. Other dialogs of the process
// match too, so use findPicker for the folder picker.
HWND waitMessageBox(const Proc& p, DWORD timeoutMs) {
    HWND w = nullptr;
    waitFor([&] { return (w = findWindowOf(p.pid, L"#32770")) != nullptr; }, timeoutMs);
    return w;
}

// An empty result means that the done page came; otherwise it is the text of the alert, which has
// been closed. The box is looked for first on each round, so the page is not captured while an
// alert is open.
std::wstring waitDoneOrAlert(HWND wizard, const Proc& p, DWORD timeoutMs) {
    HWND box = nullptr;
    bool ended =
        waitFor([&] { return (box = waitMessageBox(p, 0)) || footerPage(wizard) == "done"; }, timeoutMs);
    if (!ended) return L"(neither finished nor failed)";
    if (!box) return L"";
    std::wstring text = messageBoxText(box);
    dismiss(box);
    return text;
}

// The picker shares its window class with message boxes and is told apart by a tree view.
// FindWindowExW looks only at direct children, so the tree must lie immediately below the dialog.
HWND findPicker(DWORD pid) {
    for (HWND w = FindWindowExW(nullptr, nullptr, L"#32770", nullptr); w;
         w = FindWindowExW(nullptr, w, L"#32770", nullptr)) {
        DWORD owner = 0;
        GetWindowThreadProcessId(w, &owner);
        if (owner == pid && IsWindowVisible(w) && FindWindowExW(w, nullptr, L"SysTreeView32", nullptr))
            return w;
    }
    return nullptr;
}

// Wine reads these overrides for the named program alone, so other programs in the same prefix
// keep their libraries. The destructor deletes the program's whole key, so two objects for one
// name must not overlap.
DllOverrides::DllOverrides(const std::wstring& exeName, const std::map<std::wstring, std::wstring>& order)
    : appKey(L"Software\\Wine\\AppDefaults\\" + exeName) {
    for (const auto& [lib, value] : order) setRegString(appKey + L"\\DllOverrides", lib, value);
}
DllOverrides::~DllOverrides() { deleteKeyTree(appKey); }

namespace {
const wchar_t shellLinkClassKey[] = L"Software\\Classes\\CLSID\\{00021401-0000-0000-C000-000000000046}";
const wchar_t shellLinkSavedKey[] = L"Software\\MeterlynTests\\ShellLinkClass";

} // namespace

// The target is created only after the source has opened, so a missing source leaves no empty key
// behind. Both handles start null, which lets the end close just those that were opened.
void copyKeyTree(HKEY fromRoot, const wchar_t* from, HKEY toRoot, const wchar_t* to) {
    HKEY src = nullptr, dst = nullptr;
    if (RegOpenKeyExW(fromRoot, from, 0, KEY_READ, &src) == ERROR_SUCCESS &&
        RegCreateKeyExW(toRoot, to, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &dst, nullptr) == ERROR_SUCCESS)
        RegCopyTreeW(src, nullptr, dst);
    if (src) RegCloseKey(src);
    if (dst) RegCloseKey(dst);
}

// Asks COM itself, on a thread of its own, so the apartment made here does not depend on the
// calling thread or change it. The object is released before COM is shut down on that thread.
bool shellLinkAvailable() {
    bool made = false;
    std::thread t([&] {
        CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
        IUnknown* link = nullptr;
        made = CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown,
                                reinterpret_cast<void**>(&link)) == S_OK;
        if (link) link->Release();
        CoUninitialize();
    });
    t.join();
    return made;
}

// The copy in the user's hive must be made before the class is deleted, since the destructor
// restores from it. The old copy is cleared first so that the new one holds nothing else.
NoShellLinkClass::NoShellLinkClass() {
    deleteKeyTree(shellLinkSavedKey);
    copyKeyTree(HKEY_LOCAL_MACHINE, shellLinkClassKey, HKEY_CURRENT_USER, shellLinkSavedKey);
    RegDeleteTreeW(HKEY_LOCAL_MACHINE, shellLinkClassKey);
    RegDeleteKeyW(HKEY_LOCAL_MACHINE, shellLinkClassKey);
}
NoShellLinkClass::~NoShellLinkClass() {
    copyKeyTree(HKEY_CURRENT_USER, shellLinkSavedKey, HKEY_LOCAL_MACHINE, shellLinkClassKey);
    deleteKeyTree(shellLinkSavedKey);
}
// Registry errors are not checked above, for instance when the rights to the machine's hive are
// lacking; a test asks here whether the class really cannot be created.
bool NoShellLinkClass::gone() const { return !shellLinkAvailable(); }

// GetWindowTextW does not fetch the text of a control in another process, while a sent WM_GETTEXT
// does. The time limit guards against a hung window, and a text beyond 4095 characters is cut.
std::wstring windowText(HWND w) {
    wchar_t buf[4096] = {};
    SendMessageTimeoutW(w, WM_GETTEXT, 4096, LPARAM(buf), SMTO_NORMAL, 5000, nullptr);
    return buf;
}

std::wstring messageBoxText(HWND box) {
    HWND text = GetDlgItem(box, 0xFFFF); // the static control that holds a message box's text
    return text ? windowText(text) : std::wstring();
}

// The click is posted, so this call does not depend on a reply from a box that is closing. The
// wait then makes sure that a later search does not find the same box again.
void dismiss(HWND box) {
    HWND ok = GetDlgItem(box, IDOK);
    if (ok)
        PostMessageW(ok, BM_CLICK, 0, 0);
    else
        PostMessageW(box, WM_COMMAND, IDOK, 0);
    waitFor([&] { return !IsWindow(box); }, 5000);
}

void press(HWND box, int id) {
    if (HWND b = GetDlgItem(box, id)) PostMessageW(b, BM_CLICK, 0, 0);
    waitFor([&] { return !IsWindow(box); }, 5000);
}

// The ids come in the Z order of the buttons.
std::vector<int> boxButtons(HWND box) {
    std::vector<int> ids;
    for (HWND c = FindWindowExW(box, nullptr, L"Button", nullptr); c;
         c = FindWindowExW(box, c, L"Button", nullptr))
        ids.push_back(GetDlgCtrlID(c));
    return ids;
}

int defaultButton(HWND box) {
    // The button drawn as the default (Enter presses it); Wine's box does not answer DM_GETDEFID with it.
    for (HWND c = FindWindowExW(box, nullptr, L"Button", nullptr); c;
         c = FindWindowExW(box, c, L"Button", nullptr))
        if ((GetWindowLongW(c, GWL_STYLE) & BS_TYPEMASK) == BS_DEFPUSHBUTTON) return GetDlgCtrlID(c);
    return 0;
}

// No box within the time gives an empty text.
std::wstring takeMessageBox(const Proc& p, DWORD timeoutMs) {
    HWND box = waitMessageBox(p, timeoutMs);
    if (!box) return {};
    std::wstring t = messageBoxText(box);
    dismiss(box);
    return t;
}

// Finds the field even while it is hidden, so reading and writing work on pages that do not show
// it; fieldVisible tells whether the user sees it.
HWND field(HWND wizard) { return FindWindowExW(wizard, nullptr, L"EDIT", nullptr); }
std::wstring readField(HWND wizard) {
    HWND f = field(wizard);
    return f ? windowText(f) : std::wstring();
}
void writeField(HWND wizard, const std::wstring& text) {
    if (HWND f = field(wizard))
        SendMessageTimeoutW(f, WM_SETTEXT, 0, LPARAM(text.c_str()), SMTO_NORMAL, 5000, nullptr);
}
bool fieldVisible(HWND wizard) {
    HWND f = field(wizard);
    return f && IsWindowVisible(f);
}

// A memory picture whose pixels can be read directly. At 32 bits a pixel the rows need no padding,
// so a pixel's place follows from x, y and the width.
Dib::Dib(int w, int h, HDC like) : dc(CreateCompatibleDC(like)), width(w), height(h) {
    BITMAPINFO bi{};
    bi.bmiHeader.biSize = sizeof bi.bmiHeader;
    bi.bmiHeader.biWidth = w;
    // A negative height puts the top row first, in the order of window coordinates.
    bi.bmiHeader.biHeight = -h;
    bi.bmiHeader.biPlanes = 1;
    bi.bmiHeader.biBitCount = 32;
    bi.bmiHeader.biCompression = BI_RGB;
    void* p = nullptr;
    bmp = CreateDIBSection(dc, &bi, DIB_RGB_COLORS, &p, nullptr, 0);
    if (!bmp) return;
    bits = static_cast<const uint32_t*>(p);
    old = SelectObject(dc, bmp);
}
// A bitmap cannot be deleted while it is selected, so the old one goes back first. The pixel
// memory belongs to the bitmap and is gone after this.
Dib::~Dib() {
    if (old) SelectObject(dc, old);
    if (bmp) DeleteObject(bmp);
    if (dc) DeleteDC(dc);
}

// Redraws the window and its children first, so the picture shows the present state and not an
// older paint. The pixels are copied out row by row, the one at x, y standing at y times width
// plus x, so the result outlives the bitmap.
Capture capture(HWND window) {
    sync(window);
    RedrawWindow(window, nullptr, nullptr, RDW_INVALIDATE | RDW_UPDATENOW | RDW_ALLCHILDREN);
    sync(window);
    Sleep(100);
    RECT r{};
    GetClientRect(window, &r);
    Capture c;
    c.width = r.right;
    c.height = r.bottom;
    HDC wdc = GetDC(window);
    {
        Dib shot(c.width, c.height, wdc);
        BitBlt(shot.dc, 0, 0, c.width, c.height, wdc, 0, 0, SRCCOPY);
        // GDI may hold drawing calls back in a batch; without the flush the memory could be read
        // before the copy is done.
        GdiFlush();
        c.pixels.resize(size_t(c.width) * size_t(c.height));
        for (int y = 0; y < c.height; ++y)
            for (int x = 0; x < c.width; ++x)
                c.pixels[size_t(y) * size_t(c.width) + size_t(x)] = shot.at(x, y);
    }
    ReleaseDC(window, wdc);
    return c;
}

// textDiffers compares pixel by pixel, so height, weight, charset, quality and face must match
// what the wizard draws with, or equal texts would differ. The caller deletes the font.
HFONT wizardFont(int height, int weight) {
    return CreateFontW(height, 0, 0, 0, weight, 0, 0, 0, GB2312_CHARSET, OUT_DEFAULT_PRECIS,
                       CLIP_DEFAULT_PRECIS, CLEARTYPE_QUALITY, VARIABLE_PITCH | FF_DONTCARE, L"宋体");
}

// Draws the expected text alone on a picture of the same size and place, then counts the pixels of
// its box that differ from the capture; 0 is a full match. A box that reaches outside the capture
// gives -1.
int textDiffers(const Capture& shown, const DrawnText& t) {
    if (t.x < 0 || t.y < 0 || t.x + t.w > shown.width || t.y + t.h > shown.height) return -1;
    Dib want(shown.width, shown.height);
    HFONT font = wizardFont(t.height, t.weight);
    HGDIOBJ before = SelectObject(want.dc, font);
    RECT box{t.x, t.y, t.x + t.w, t.y + t.h};
    HBRUSH fill = CreateSolidBrush(t.fill);
    FillRect(want.dc, &box, fill);
    DeleteObject(fill);
    SetBkMode(want.dc, TRANSPARENT);
    SetTextColor(want.dc, t.ink);
    DrawTextW(want.dc, t.text.c_str(), int(t.text.size()), &box, t.format);
    // The font must leave the device context before it can be deleted.
    SelectObject(want.dc, before);
    DeleteObject(font);
    GdiFlush();
    int ink = 0, differ = 0;
    for (int y = t.y; y < t.y + t.h; ++y)
        for (int x = t.x; x < t.x + t.w; ++x) {
            if (want.at(x, y) != t.fill) ++ink;
            if (want.at(x, y) != shown.at(x, y)) ++differ;
        }
    // If the drawing left no mark, because of an empty text for example, an empty box would match
    // it; -1 keeps that from passing as a success.
    return ink ? differ : -1;
}

void expectShows(HWND window, const std::string& what, const DrawnText& t) {
    int differ = -1;
    // Takes a new capture on each round, because the page may still be changing. The count of the
    // last round is what a failure reports.
    waitFor([&] { return (differ = textDiffers(capture(window), t)) == 0; });
    EXPECT_EQ(differ, 0) << what << " \"" << utf8(t.text) << "\": pixels that differ (-1: nothing drawn)";
}

SIZE clientSize(HWND window) {
    RECT r{};
    GetClientRect(window, &r);
    return {r.right, r.bottom};
}

void deleteKeyTree(const std::wstring& path) {
    RegDeleteTreeW(HKEY_CURRENT_USER, path.c_str());
    RegDeleteKeyW(HKEY_CURRENT_USER, path.c_str());
}

// A missing value gives no result, while an empty string is a value. A text that does not fit the
// buffer counts as missing.
std::optional<std::wstring> regString(const std::wstring& key, const std::wstring& name) {
    wchar_t buf[4096] = {};
    DWORD size = sizeof buf, type = 0;
    if (RegGetValueW(HKEY_CURRENT_USER, key.c_str(), name.c_str(), RRF_RT_REG_SZ, &type, buf, &size) !=
        ERROR_SUCCESS)
        return std::nullopt;
    return std::wstring(buf);
}

std::optional<DWORD> regDword(const std::wstring& key, const std::wstring& name) {
    DWORD v = 0, size = sizeof v;
    if (RegGetValueW(HKEY_CURRENT_USER, key.c_str(), name.c_str(), RRF_RT_REG_DWORD, nullptr, &v, &size) !=
        ERROR_SUCCESS)
        return std::nullopt;
    return v;
}

void setRegString(const std::wstring& key, const std::wstring& name, const std::wstring& value) {
    RegSetKeyValueW(HKEY_CURRENT_USER, key.c_str(), name.c_str(), REG_SZ, value.c_str(),
                    DWORD((value.size() + 1) * sizeof(wchar_t)));
}

bool fileExists(const std::wstring& path) {
    DWORD a = GetFileAttributesW(path.c_str());
    return a != INVALID_FILE_ATTRIBUTES && !(a & FILE_ATTRIBUTE_DIRECTORY);
}

bool folderExists(const std::wstring& path) {
    DWORD a = GetFileAttributesW(path.c_str());
    return a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_DIRECTORY);
}

// The system writes a TOKEN_USER with a pointer to the SID, and the SID itself behind it in the
// same buffer; hence the alignment and the room beyond the structure.
std::wstring tokenUserSid() {
    HANDLE t = nullptr;
    OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &t);
    alignas(8) BYTE buf[256];
    DWORD n = 0;
    GetTokenInformation(t, TokenUser, buf, sizeof buf, &n);
    CloseHandle(t);
    LPWSTR s = nullptr;
    ConvertSidToStringSidW(reinterpret_cast<TOKEN_USER*>(buf)->User.Sid, &s);
    std::wstring out = s ? s : L"";
    LocalFree(s);
    return out;
}

std::wstring securityOf(const std::wstring& path) {
    DWORD need = 0;
    const SECURITY_INFORMATION what = OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION;
    // The first call only asks for the size; the second fills a buffer of that size.
    GetFileSecurityW(path.c_str(), what, nullptr, 0, &need);
    std::string buf(need ? need : 1, '\0');
    if (!GetFileSecurityW(path.c_str(), what, buf.data(), need, &need)) return L"(unreadable)";
    LPWSTR s = nullptr;
    ConvertSecurityDescriptorToStringSecurityDescriptorW(buf.data(), SDDL_REVISION_1, what, &s, nullptr);
    std::wstring out = s ? s : L"(unreadable)";
    LocalFree(s);
    return out;
}

// Works on the text form, where WD stands for Everyone: an entry such as (A;;FA;;;WD) gives false.
// A descriptor that could not be read has no D: part and gives false as well. Other groups are not
// looked at.
bool closedToOthers(const std::wstring& path) {
    const std::wstring s = securityOf(path);
    return s.find(L"D:") != std::wstring::npos && s.find(L";;;WD)") == std::wstring::npos;
}

// The length test leaves out a name that is nothing but the ending.
bool isWineMenuEntry(const std::wstring& name) {
    return name.size() > 8 && name.compare(name.size() - 8, 8, L".desktop") == 0;
}

// Sorted, so a comparison does not depend on the order in which the file system lists names. A
// folder that cannot be listed gives the same empty result as an empty one.
std::vector<std::wstring> folderEntries(const std::wstring& dir) {
    std::vector<std::wstring> out;
    WIN32_FIND_DATAW fd;
    HANDLE h = FindFirstFileW((dir + L"\\*").c_str(), &fd);
    if (h == INVALID_HANDLE_VALUE) return out;
    do {
        std::wstring n = fd.cFileName;
        if (n != L"." && n != L"..") out.push_back(n);
    } while (FindNextFileW(h, &fd));
    FindClose(h);
    std::sort(out.begin(), out.end());
    return out;
}

// States the limit from written-out names, apart from the installer's own installDirLimit, so both
// must change together. The last name is the longest with 57 characters: 259 less the backslash
// less 57 leaves 201.
size_t installFolderLimit() {
    size_t longest = 0;
    for (const wchar_t* name : {L"Meterlyn.exe", L"卸载.exe", L"~Meterlyn.exe.4294967295-4294967295.partial",
                                L"~卸载.exe.4294967295-4294967295.partial",
                                L"Meterlyn-4294967295-18446744073709551615-99\\uninstall.tmp"})
        longest = std::max(longest, std::wcslen(name));
    return 259 - 1 - longest;
}

// Appends elements of up to 40 characters until the path has exactly the length asked for. The
// length must exceed the root's by at least 2, for a backslash and one character.
std::wstring folderOfLength(const std::wstring& root, size_t length, wchar_t fill) {
    std::wstring p = root;
    while (p.size() < length) {
        size_t left = length - p.size(), k = std::min<size_t>(40, left - 1);
        // With 42 characters left, an element of 40 and its backslash would leave room for a lone
        // backslash. Taking 39 instead leaves 2, which makes one more element of a single
        // character.
        if (left - (k + 1) == 1) --k; // never a last element of nothing
        p += L"\\" + std::wstring(k, fill);
    }
    return p;
}

// Shares everything, so a file that another process is writing or is about to delete can still be
// read. A file that cannot be opened reads as empty.
std::string readFile(const std::wstring& path) {
    HANDLE h = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                           nullptr, OPEN_EXISTING, 0, nullptr);
    if (h == INVALID_HANDLE_VALUE) return {};
    std::string out;
    char buf[65536];
    DWORD got = 0;
    while (ReadFile(h, buf, sizeof buf, &got, nullptr) && got) out.append(buf, got);
    CloseHandle(h);
    return out;
}

void writeFile(const std::wstring& path, const std::string& data) {
    HANDLE h = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    if (h == INVALID_HANDLE_VALUE) return;
    DWORD done = 0;
    WriteFile(h, data.data(), DWORD(data.size()), &done, nullptr);
    CloseHandle(h);
}

// Finish comes with the last page, once the worker has posted its end; until then the spot holds no
// live button. Clicks there until the process has ended; false if it never does.
bool finishUntilExit(HWND w, const Proc& p) {
    // The click is part of the polling: one that comes before the button is live does nothing, and
    // the next round tries again.
    bool ended = waitFor(
        [&] {
            clickFinish(w);
            return !p.running();
        },
        30000);
    if (ended) {
        EXPECT_EQ(p.waitExit(0).value_or(99), 0u) << "the wizard's exit after Finish";
    }
    return ended;
}

// Clicks Uninstall, waits until the worker is through (its last page shows), lingers there for `linger`
// ms as a user may, then clicks Finish until the process ends.
void uninstallByClicks(const Proc& p, DWORD linger) {
    // The assertions here leave only this function, so a caller that must not go on after a
    // failure has to check for one itself.
    HWND w = waitWizard(p);
    ASSERT_TRUE(w);
    clickNext(w);
    ASSERT_TRUE(waitFor([&] { return footerPage(w) == "done"; }, 60000)) << "the last page did not come";
    if (linger) Sleep(linger);
    ASSERT_TRUE(finishUntilExit(w, p));
}

// An installation into the default folder by clicks (welcome, folder, progress, Finish), with the
// test-only tools first on PATH so the shortcuts are really written; checks that it is all there.
void installByClicks(const Profile& profile) {
    // The fields in order are the program, its arguments, the environment, the working folder and
    // the folders put first on PATH.
    Proc setup = start({setupExe(), {}, profile.env(), L"", {toolsDir()}});
    HWND w = waitWizard(setup);
    ASSERT_TRUE(w);
    clickNext(w);
    ASSERT_TRUE(waitFor([&] { return fieldVisible(w); }));
    ASSERT_EQ(readField(w), profile.defaultInstallDir());
    clickNext(w);
    ASSERT_EQ(waitDoneOrAlert(w, setup), L"") << "the installation did not end on the done page";
    ASSERT_TRUE(finishUntilExit(w, setup));
    const std::wstring dir = profile.defaultInstallDir();
    for (const std::wstring& f :
         {dir + L"\\Meterlyn.exe", dir + L"\\卸载.exe", profile.startMenuLnk(), profile.desktopLnk()})
        ASSERT_TRUE(fileExists(f)) << "not installed: " << utf8(f);
}

namespace {
// Copies the bytes because the offset need not be aligned; the file's little-endian order is also
// that of the machine. Reading past the end gives 0, so a cut-off image does not lead outside the
// buffer.
uint32_t u32At(const std::string& b, size_t at) {
    uint32_t v = 0;
    if (at + 4 <= b.size()) std::memcpy(&v, b.data() + at, 4);
    return v;
}
// Reads four bytes and keeps the low two, so a value in the last two bytes of the data comes back
// as 0.
uint16_t u16At(const std::string& b, size_t at) { return uint16_t(u32At(b, at) & 0xFFFF); }
// The field at 0x3C holds the offset of the PE signature; 4 bytes of signature and 20 of file
// header lie before the optional header.
size_t optionalHeader(const std::string& image) { return u32At(image, 0x3C) + 24; }
} // namespace

// The section table begins after the optional header, whose size the file header gives. Each entry
// has 40 bytes, and one that would reach past the end of the image stops the search. The result is
// the section's offset in the file and its size there, both 0 if it is not found.
FileSpan peSection(const std::string& image, const char* name) {
    const size_t pe = u32At(image, 0x3C), table = optionalHeader(image) + u16At(image, pe + 20);
    for (size_t i = 0, n = u16At(image, pe + 6); i < n && table + 40 * (i + 1) <= image.size(); ++i) {
        const size_t h = table + 40 * i;
        // Names fill 8 bytes and are padded with NULs, so the whole field is compared: .text does
        // not match .textbss. The name passed in may have at most 8 characters.
        if (image.compare(h, 8, std::string(name).append(8 - strlen(name), '\0')) == 0)
            return {u32At(image, h + 20), u32At(image, h + 16)};
    }
    return {};
}

size_t peCheckSumField(const std::string& image) { return optionalHeader(image) + 64; }
// The data directories begin at 112 in the optional header of a 64-bit image, so this does not fit
// a 32-bit one. Entry 4, at 8 bytes each, is the certificate table.
size_t peCertificateEntry(const std::string& image) { return optionalHeader(image) + 112 + 4 * 8; }

// Changes a copy and leaves the caller's bytes alone. Bit 11 is bit 3 of byte 1, mask 0x08; the
// bit must lie within the data.
std::string flipBit(std::string bytes, size_t bit) {
    bytes[bit / 8] = char(bytes[bit / 8] ^ (1 << (bit % 8)));
    return bytes;
}

// Holds a file open with the given sharing, so that other opens can run into it. With ms at 0 it
// stays open until letGo; otherwise a thread closes it after that time. Whether the open worked is
// in opened.
HeldOpen::HeldOpen(const std::wstring& path, DWORD share, DWORD ms)
    : cutShort(CreateEventW(nullptr, TRUE, FALSE, nullptr)) {
    handle = CreateFileW(path.c_str(), GENERIC_READ, share, nullptr, OPEN_EXISTING, 0, nullptr);
    opened = handle.load() != INVALID_HANDLE_VALUE;
    if (ms) letGoAfter(ms);
}

HeldOpen::~HeldOpen() {
    letGo();
    // The timer thread waits on this event, so it may be closed only after letGo has joined that
    // thread.
    CloseHandle(cutShort);
}

void HeldOpen::close() {
    // The timer thread and letGo may both come here; the exchange hands the handle to just one of
    // them, so it is closed once.
    HANDLE h = handle.exchange(INVALID_HANDLE_VALUE);
    if (h == INVALID_HANDLE_VALUE) return;
    released = GetTickCount64(); // before the close: whatever waited for it ends at this time or later
    CloseHandle(h);
}

void HeldOpen::letGoAfter(DWORD ms) {
    // A timer that has been started stays in force; a second call does not change its time.
    if (timer.joinable()) return;
    timer = std::thread([this, ms] {
        // Ends at the timeout or as soon as letGo sets the event, whichever comes first.
        WaitForSingleObject(cutShort, ms);
        close();
    });
}

// The event is set before the join, which would otherwise last for the rest of the timer's time.
// The final close covers an object that had no timer.
void HeldOpen::letGo() {
    SetEvent(cutShort);
    if (timer.joinable()) timer.join();
    close();
}

// Carriage returns are dropped, so both kinds of line end read alike. A last line without an end
// counts, while a closing newline adds no empty line: a, newline, b gives two lines with or
// without one after b.
std::vector<std::string> textLines(const std::string& text) {
    std::vector<std::string> out;
    std::string line;
    for (char c : text) {
        if (c == '\n') {
            out.push_back(line);
            line.clear();
        } else if (c != '\r') {
            line += c;
        }
    }
    if (!line.empty()) out.push_back(line);
    return out;
}

// Splits a=1|b=2 into its pairs. Only the first equals sign of a field divides it, so a value may
// contain more of them; a field without one is skipped, and of a repeated name the last value
// stays.
std::map<std::string, std::string> startFields(const std::string& details) {
    std::map<std::string, std::string> d;
    for (size_t i = 0; i <= details.size();) {
        size_t j = std::min(details.find('|', i), details.size());
        std::string field = details.substr(i, j - i);
        size_t eq = field.find('=');
        if (eq != std::string::npos) d[field.substr(0, eq)] = field.substr(eq + 1);
        i = j + 1;
    }
    return d;
}

// Gives one map for each logged run of the tool. A line counts if it begins with the tool's name
// and a bar and has a flags field; the pairs are read from flags onwards, so what stands between
// the name and flags is left out.
std::vector<std::map<std::string, std::string>> toolRuns(const std::wstring& log, const std::string& tool) {
    std::vector<std::map<std::string, std::string>> out;
    for (const std::string& l : textLines(readFile(log))) {
        size_t at = l.find("|flags=");
        if (l.rfind(tool + "|", 0) == 0 && at != std::string::npos)
            out.push_back(startFields(l.substr(at + 1)));
    }
    return out;
}

} // namespace drv
