// The UI driver: starts the real MeterlynSetup.exe (or a copy under another name) with a chosen
// environment and arguments, and works its window from outside as a person would: clicks at client
// coordinates, message boxes read and dismissed, the folder field read and written, the client area
// captured for pixel checks, and the exit status collected.
#pragma once
#include "testsupport/winutil.h"

#include <atomic>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace drv {

using winutil::env; // an environment variable of the test process
using winutil::utf8;
using winutil::wide;
// The system's US-English text for an error code, without the closing line break.
std::wstring systemText(DWORD code);
// A Linux path handed in by CTest, as Wine sees it (Z:\...); Windows paths pass unchanged.
std::wstring winPath(const std::wstring& p);
// The built installer, the stand-in application and the folder of the test-only tools.
std::wstring setupExe();
std::wstring standinExe();
std::wstring toolsDir();
// The version the installer was built with (METERLYN_VERSION, set by the build for CTest).
std::wstring builtVersion();

// A fresh folder under %TEMP%, removed with everything in it when the holder goes.
struct TempDir {
    std::wstring path;
    explicit TempDir(const std::wstring& hint = L"t");
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    std::wstring operator/(const std::wstring& name) const { return path + L"\\" + name; }
};

// The folder the shell shows for one of the user's known folders, by its value under User Shell Folders
// (HKCU), set to a folder of a test's own until the holder goes; the earlier value comes back then.
struct ShellFolder {
    std::wstring name;
    std::optional<std::wstring> old;
    ShellFolder(const std::wstring& valueName, const std::wstring& folder);
    ~ShellFolder();
    void set(const std::wstring& folder) const;
    ShellFolder(const ShellFolder&) = delete;
    ShellFolder& operator=(const ShellFolder&) = delete;
};
inline const wchar_t userShellFolders[] =
    L"Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\User Shell Folders";

// A per-user profile of its own: LOCALAPPDATA, APPDATA and USERPROFILE inside one temporary folder,
// with an empty Desktop. Tests pass its env() to the installer so nothing lands in the prefix's profile.
// The shell asks the registry, not the environment, where the desktop and the Start menu are: while the
// profile lives, the prefix's shell shows its Desktop and its Start menu's Programs folder.
struct Profile {
    TempDir root{L"profile"};
    std::wstring localAppData, appData, userProfile;
    // base: the folder that holds the profile's folders, the temporary root when empty.
    explicit Profile(const std::wstring& base = L"");
    std::map<std::wstring, std::wstring> env() const;
    std::wstring defaultInstallDir() const { return localAppData + L"\\Programs\\Meterlyn"; }
    std::wstring startMenuLnk() const;
    // The link on the desktop the shell shows (the profile's Desktop folder until moveDesktop).
    std::wstring desktopLnk() const { return desktop + L"\\Meterlyn.lnk"; }
    // The link at the profile's own Desktop folder, wherever the shell's desktop is.
    std::wstring profileDesktopLnk() const { return userProfile + L"\\Desktop\\Meterlyn.lnk"; }
    // Moves the shell's desktop to folder (made here), as OneDrive's folder backup does; the profile's
    // Desktop folder is removed unless keepOld, as Windows leaves none behind.
    void moveDesktop(const std::wstring& folder, bool keepOld = false);
    std::wstring desktop;

  private:
    std::optional<ShellFolder> shellDesktop, shellPrograms;
};

struct Launch {
    std::wstring exe; // defaults to setupExe()
    std::vector<std::wstring> args;
    std::map<std::wstring, std::wstring> env; // overrides; an empty value removes the variable
    std::wstring cwd;                         // defaults to the test's own
    std::vector<std::wstring> pathFirst;      // folders put in front of PATH (e.g. toolsDir())
    // A process is started limited, as an ordinary user starts it, unless this asks for it elevated, as an
    // installer run as administrator: with the test's own token where it is of that kind, else with the
    // one Wine links to it (testsupport/limited.h; Wine 8 starts the tests elevated, Wine 10 limited).
    bool elevated = false;
};

// A started process; ended by force when the holder goes and it still runs.
struct Proc {
    HANDLE handle = nullptr;
    DWORD pid = 0;
    Proc() = default;
    Proc(Proc&& o) noexcept;
    Proc& operator=(Proc&& o) noexcept;
    ~Proc();
    bool running() const;
    // Exit code, or nullopt when it has not ended within the time.
    std::optional<DWORD> waitExit(DWORD timeoutMs = 20000) const;
};

Proc start(const Launch& launch);
// Copies file to folder\name (the folder is created).
std::wstring copyAs(const std::wstring& file, const std::wstring& folder, const std::wstring& name);

// The wizard window of the process (class MeterlynSetupWizard); 0 when none came within the time.
HWND waitWizard(const Proc& p, DWORD timeoutMs = 15000);
// Closes the wizard as its close box does, and expects its process to end with status 0 (what names the
// case in the failure).
void closeWizard(HWND wizard, const Proc& p, const std::string& what = "");
// Waits until the window's thread has handled the messages sent to it before (not those posted).
void sync(HWND window);
// Lets a pending paint of the window run, and so the click regions it rebuilds: a click posted right
// after a page change would otherwise find the new page without any.
void paintPending(HWND window);
// A left-button release at client (x, y) on the picture as drawn (a pending paint comes first); its
// handler has run, or entered a modal loop, when this returns.
void click(HWND window, int x, int y);
// Footer buttons, by the distance of their left edge from the right edge of the client area. Next
// stands for Install, Uninstall and Stop too; Cancel for Finish.
constexpr int btnUpdate = 324, btnBack = 304, btnOverwrite = 226, btnNext = 206, btnCancel = 108;
// A point inside the footer button at that place, in client coordinates.
POINT footerPoint(HWND wizard, int fromRight);
void clickFooter(HWND wizard, int fromRight);
void clickNext(HWND wizard);
void clickFinish(HWND wizard);
// Browse, beside the folder field.
constexpr POINT browsePoint{468 + 44, 166 + 15};
void clickBrowse(HWND wizard);
// The page as its footer buttons show it: "existing", "folder", "running", "stopping", "progress",
// "done" (Finish alone, also the uninstaller's last page), else "unknown" ("none" before a paint).
// Pages with the same buttons look alike (welcome and running, for one).
std::string footerPage(HWND wizard);
// An uninstaller's wizard: clicks Uninstall and waits for the last page (nullptr without a wizard).
HWND uninstallToLastPage(const Proc& p);
// Polls until pred() holds; false on time-out.
template <typename F> bool waitFor(F pred, DWORD timeoutMs = 15000) {
    DWORD start = GetTickCount();
    for (;;) {
        if (pred()) return true;
        if (GetTickCount() - start > timeoutMs) return false;
        Sleep(30);
    }
}

// Waits for the end of a task as the user sees it: the last page (footerPage "done") or an alert.
// Returns the alert's text, the alert dismissed; empty on the last page; "(neither finished nor
// failed)" when neither came within the time.
std::wstring waitDoneOrAlert(HWND wizard, const Proc& p, DWORD timeoutMs = 120000);
// A message box (dialog class #32770) of the process; 0 when none came within the time.
HWND waitMessageBox(const Proc& p, DWORD timeoutMs = 15000);
std::wstring messageBoxText(HWND box);
std::wstring windowText(HWND w);
// Presses the box's OK button.
void dismiss(HWND box);
// Presses the box's button with that id (IDYES, IDNO) and waits for the box to close.
void press(HWND box, int id);
// The ids of the box's push buttons, in their order, and the id of its default button, the one drawn as
// the default (0 when none).
std::vector<int> boxButtons(HWND box);
int defaultButton(HWND box);
// Waits for a box, returns its text and dismisses it; empty when none came.
std::wstring takeMessageBox(const Proc& p, DWORD timeoutMs = 15000);
// The visible folder picker of the process (a dialog holding a folder tree); 0 when there is none.
HWND findPicker(DWORD pid);

// Wine's per-program DLL load order for the program named exeName, library by library ("" disables one,
// "native,builtin" prefers a copy beside the program); removed again when the holder goes.
struct DllOverrides {
    std::wstring appKey;
    DllOverrides(const std::wstring& exeName, const std::map<std::wstring, std::wstring>& order);
    ~DllOverrides();
    DllOverrides(const DllOverrides&) = delete;
    DllOverrides& operator=(const DllOverrides&) = delete;
};

// The shell-link class taken out of this prefix's registry until the holder goes, as on a PC where it is
// not registered: CoCreateInstance of it fails, in the installers started meanwhile too, so that their
// shortcuts take the PowerShell route. gone() tells whether it really is unavailable now.
struct NoShellLinkClass {
    NoShellLinkClass();
    ~NoShellLinkClass();
    NoShellLinkClass(const NoShellLinkClass&) = delete;
    NoShellLinkClass& operator=(const NoShellLinkClass&) = delete;
    bool gone() const;
};
// Whether a thread with COM of its own can make a shell-link object now.
bool shellLinkAvailable();

// The install-folder field: its window (0 when none), text, visibility.
HWND field(HWND wizard);
std::wstring readField(HWND wizard);
void writeField(HWND wizard, const std::wstring& text);
bool fieldVisible(HWND wizard);

// A 32-bit top-down DIB selected into a memory DC compatible with `like` (the screen when 0): what GDI
// draws into dc is read back with at(), after GdiFlush(). bits is 0 when the bitmap could not be made.
struct Dib {
    HDC dc = nullptr;
    HBITMAP bmp = nullptr;
    HGDIOBJ old = nullptr;
    const uint32_t* bits = nullptr;
    int width = 0, height = 0;
    Dib(int w, int h, HDC like = nullptr);
    ~Dib();
    Dib(const Dib&) = delete;
    Dib& operator=(const Dib&) = delete;
    COLORREF at(int x, int y) const {
        uint32_t v = bits[size_t(y) * size_t(width) + size_t(x)]; // 0x00RRGGBB in a DIB
        return RGB((v >> 16) & 0xFF, (v >> 8) & 0xFF, v & 0xFF);
    }
};

// The client area as pixels, read from the screen.
struct Capture {
    int width = 0, height = 0;
    std::vector<COLORREF> pixels;
    COLORREF at(int x, int y) const { return pixels[size_t(y) * size_t(width) + size_t(x)]; }
};
Capture capture(HWND window);

// The wizard's face 宋体 at an em height and weight, as start-up makes its fonts.
HFONT wizardFont(int height, int weight);
// A text as the wizard paints it: its box, ink, the flat fill beneath it, its font and DrawText format.
struct DrawnText {
    int x, y, w, h;
    COLORREF ink, fill;
    int height, weight;
    UINT format;
    std::wstring text;
};
// How many pixels of the text's box on the picture differ from the text drawn here with its look; -1
// when the picture is too small for the box or the text leaves no ink.
int textDiffers(const Capture& shown, const DrawnText& t);
// Waits until the window shows the text as it is drawn here; a failed expectation, naming what and how
// many pixels differ (-1: nothing drawn), when it does not within the time.
void expectShows(HWND window, const std::string& what, const DrawnText& t);
// The client area's size.
SIZE clientSize(HWND window);

// Registry helpers for set-up and checks, all under HKEY_CURRENT_USER.
void deleteKeyTree(const std::wstring& path);
std::optional<std::wstring> regString(const std::wstring& key, const std::wstring& name);
std::optional<DWORD> regDword(const std::wstring& key, const std::wstring& name);
void setRegString(const std::wstring& key, const std::wstring& name, const std::wstring& value);
// Copies the key tree at from onto to (made when missing).
void copyKeyTree(HKEY fromRoot, const wchar_t* from, HKEY toRoot, const wchar_t* to);

bool fileExists(const std::wstring& path);
// Creates the folder and its missing parents.
void makeDirs(const std::wstring& path);
bool folderExists(const std::wstring& path);
// The owner and DACL of the file or folder at path as the system reports them, in SDDL; "(unreadable)"
// when it will not say.
std::wstring securityOf(const std::wstring& path);
// The SID of this process's token user, as SDDL writes it.
std::wstring tokenUserSid();
// Whether path's DACL gives other accounts nothing: no entry for Everyone, which is how Wine shows every
// other account (its Unix "other" mode bits).
bool closedToOthers(const std::wstring& path);
// The names in a folder, "." and ".." left out, sorted; empty when it cannot be listed.
std::vector<std::wstring> folderEntries(const std::wstring& dir);
// A Linux menu entry (NAME.desktop) that Wine's shell writes beside a link on the desktop, a moment after
// the link is saved (Wine 10 even with winemenubuilder turned off); Windows knows nothing of them.
bool isWineMenuEntry(const std::wstring& name);
// The longest install folder that Windows, without long paths, takes every name we write in: 259 units
// (MAX_PATH less its NUL) less a separator and the longest of those names, each number in it at its
// widest (a process id and a count up to 4294967295, milliseconds up to 18446744073709551615, the last
// of 100 tries).
size_t installFolderLimit();
// root extended by elements of fill to exactly length UTF-16 units (elements short enough for any file
// system).
std::wstring folderOfLength(const std::wstring& root, size_t length, wchar_t fill);
std::string readFile(const std::wstring& path);
void writeFile(const std::wstring& path, const std::string& data);

// Places in a PE32+ file's bytes, read here rather than through the code under test: a section's bytes
// (file offset and raw size, {0, 0} when there is no such section), the header checksum field and the
// certificate table's directory entry.
struct FileSpan {
    size_t at = 0, size = 0;
};
FileSpan peSection(const std::string& image, const char* name);
size_t peCheckSumField(const std::string& image);
size_t peCertificateEntry(const std::string& image);
// The bytes with one bit flipped, counted from the start: bit % 8 of byte bit / 8.
std::string flipBit(std::string bytes, size_t bit);

// A file held open as another program holds it (read access, with that sharing), from construction until
// it lets go: `ms` later when given (or letGoAfter's time), else when letGo is called or the holder goes.
struct HeldOpen {
    HeldOpen(const std::wstring& path, DWORD share, DWORD ms = 0);
    ~HeldOpen();
    HeldOpen(const HeldOpen&) = delete;
    HeldOpen& operator=(const HeldOpen&) = delete;
    // Whether the file could be opened at all.
    bool held() const { return opened; }
    // Still held now.
    bool holding() const { return handle.load() != INVALID_HANDLE_VALUE; }
    // When it let go (GetTickCount64), 0 while it still holds.
    ULONGLONG letGoAt() const { return released.load(); }
    // Lets go `ms` from now, on a thread of its own.
    void letGoAfter(DWORD ms);
    // Lets go now.
    void letGo();

  private:
    bool opened = false;
    std::atomic<HANDLE> handle{INVALID_HANDLE_VALUE};
    std::atomic<ULONGLONG> released{0};
    HANDLE cutShort = nullptr; // ends a pending letGoAfter early
    std::thread timer;
    void close();
};

// Finish comes with the last page, once the worker has posted its end; until then the spot holds no
// live button. Clicks there until the process has ended, and expects its exit status 0; false if it
// never ends.
bool finishUntilExit(HWND w, const Proc& p);
// Clicks Uninstall, waits until the worker is through (its last page shows), lingers there for `linger`
// ms as a user may, then clicks Finish until the process ends (a failed expectation of the calling test
// when it does not).
void uninstallByClicks(const Proc& p, DWORD linger = 0);
// An installation into the default folder by clicks (welcome, folder, progress, Finish), with the
// test-only tools first on PATH so the shortcuts are really written; checks that it is all there.
void installByClicks(const Profile& profile);

// Sets an environment variable of this process until the holder goes (an empty value removes it); the old
// value comes back afterwards.
struct EnvOverride {
    std::wstring name, old;
    bool had;
    EnvOverride(const std::wstring& n, const std::wstring& value)
        : name(n), old(env(n.c_str())), had(!old.empty()) {
        SetEnvironmentVariableW(name.c_str(), value.empty() ? nullptr : value.c_str());
    }
    ~EnvOverride() { SetEnvironmentVariableW(name.c_str(), had ? old.c_str() : nullptr); }
    EnvOverride(const EnvOverride&) = delete;
    EnvOverride& operator=(const EnvOverride&) = delete;
};

// Lines of a text, without their CR LF.
std::vector<std::string> textLines(const std::string& text);
// The fields of a test tool's start details ("flags=1|show=0|..."; tools/testtools/toollog.h) by key.
std::map<std::string, std::string> startFields(const std::string& details);
// The runs of tool recorded in a test tools' log (tools/testtools/toollog.h): each run's start-up
// details ("flags", "show", "stdin", ..., "tick") by key.
std::vector<std::map<std::string, std::string>> toolRuns(const std::wstring& log, const std::string& tool);

inline const wchar_t uninstallKey[] =
    L"Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\MeterlynUsage";
inline const wchar_t runKey[] = L"Software\\Microsoft\\Windows\\CurrentVersion\\Run";

} // namespace drv
