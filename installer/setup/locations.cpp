#include "setup/locations.h"
#include "setup/product.h"
#include "sys/api.h"
#include "sys/holders.h"
#include "sys/paths.h"
#include "sys/text.h"
#include "wizard/state.h"

#include <cstdlib>

std::string exePath() {
    // QueryFullProcessImageNameW takes any length of path; GetModuleFileNameW is the fallback.
    std::wstring buf(32768, L'\0');
    // Goes in as the buffer's capacity and comes back as the length without the terminating null.
    DWORD n = DWORD(buf.size());
    if (QueryFullProcessImageNameW(GetCurrentProcess(), 0, buf.data(), &n) && n > 0)
        return toUtf8(buf.data(), n);
    DWORD m = GetModuleFileNameW(HMODULE(wiz.moduleHandle), buf.data(), 32768);
    if (m == 0) m = GetModuleFileNameW(nullptr, buf.data(), 32768);
    if (m > 0) return toUtf8(std::wstring(buf.data(), m).c_str());
    return __argc > 0 && __wargv ? toUtf8(__wargv[0]) : std::string();
}

std::string defaultInstallDir() {
    std::string base = envVar("LOCALAPPDATA");
    if (base.empty()) {
        // Without LOCALAPPDATA the same folder is rebuilt below the profile; the public profile is
        // the last resort.
        std::string profile = envVar("USERPROFILE");
        base = profile.empty() ? std::string("C:\\Users\\Public") : joinPath({profile, "AppData", "Local"});
    }
    return joinPath({base, "Programs", productName});
}

namespace {
// The folder the shell shows for id, wherever it lives now (OneDrive's folder backup, folder
// redirection and the folder's own Location tab all move it); empty when the shell will not say. Not
// verified on the disk: a folder that is missing is the shell's all the same, and is made there.
std::string knownFolder(REFKNOWNFOLDERID id) {
    PWSTR raw = nullptr;
    HRESULT hr = w32::SHGetKnownFolderPath(id, KF_FLAG_DONT_VERIFY, nullptr, &raw);
    CoMemHolder held(raw);
    if (FAILED(hr) || !raw) return {};
    std::string folder = toUtf8(raw);
    return isFullPath(folder) ? folder : std::string();
}
} // namespace

std::string startMenuLnk() {
    std::string programs = knownFolder(FOLDERID_Programs);
    if (programs.empty())
        programs = joinPath({envVar("APPDATA"), "Microsoft", "Windows", "Start Menu", "Programs"});
    return joinPath({programs, shortcutName});
}

std::string desktopLnk() {
    std::string desktop = knownFolder(FOLDERID_Desktop);
    return desktop.empty() ? profileDesktopLnk() : joinPath({desktop, shortcutName});
}

std::string profileDesktopLnk() { return joinPath({envVar("USERPROFILE"), "Desktop", shortcutName}); }

std::string appDataDir() {
    std::string base = envVar("APPDATA");
    return base.empty() ? std::string() : joinPath({base, settingsFolderName});
}

bool samePath(const std::string& a, const std::string& b) {
    std::string x = fullPath(a), y = fullPath(b);
    // A path that cannot be resolved is compared as given, so two failures do not count as equal.
    if (x.empty() || y.empty()) return foldEqual(a, b);
    return foldEqual(x, y);
}
