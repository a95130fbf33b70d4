// A library dropped beside the installer (a downloads folder) or into its current folder under the name
// of a system library is never loaded: the installer binds shell32 and ole32 from the system folder.
// Wine prefers its builtin copy of a system library, which would hide the fault, so the copies here run
// with Wine's per-program override "native,builtin": a library asked for by its bare name then comes
// from the program's folder, and, with the older search order that puts the current folder before the
// system folder (SafeDllSearchMode 0), from the current folder. A control program started the same way
// proves that per case, so the check on the installer cannot pass merely because Wine ignored the
// planted files.
#include "driver/driver.h"

#include <gtest/gtest.h>

using namespace drv;

namespace {

const wchar_t markerVar[] = L"METERLYN_PLANTED_MARKER";
const wchar_t* const plantedLibs[] = {L"shell32", L"ole32"};

// The older search order, current folder before the system folder, for every process started while the
// holder lives; the previous setting comes back when it goes.
struct CurrentFolderFirst {
    const wchar_t* key = L"System\\CurrentControlSet\\Control\\Session Manager";
    const wchar_t* name = L"SafeDllSearchMode";
    DWORD previous = 0, size = sizeof previous;
    bool had = false;
    CurrentFolderFirst() {
        had = RegGetValueW(HKEY_LOCAL_MACHINE, key, name, RRF_RT_REG_DWORD, nullptr, &previous, &size) ==
              ERROR_SUCCESS;
        DWORD off = 0;
        RegSetKeyValueW(HKEY_LOCAL_MACHINE, key, name, REG_DWORD, &off, sizeof off);
    }
    ~CurrentFolderFirst() {
        if (had)
            RegSetKeyValueW(HKEY_LOCAL_MACHINE, key, name, REG_DWORD, &previous, sizeof previous);
        else
            RegDeleteKeyValueW(HKEY_LOCAL_MACHINE, key, name);
    }
    CurrentFolderFirst(const CurrentFolderFirst&) = delete;
    CurrentFolderFirst& operator=(const CurrentFolderFirst&) = delete;
};

// testtools/planted.dll copied as every planted library into folder.
void plant(const std::wstring& folder) {
    for (const wchar_t* lib : plantedLibs)
        copyAs(toolsDir() + L"\\planted.dll", folder, std::wstring(lib) + L".dll");
}

// The paths the planted copies wrote on being loaded, one a line.
std::string loadedCopies(const std::wstring& marker) { return readFile(marker); }

// Whether the planted copy at path reported itself; Windows paths compare without case.
bool reported(const std::wstring& marker, const std::wstring& path) {
    std::wstring loaded = wide(loadedCopies(marker)), wanted = path;
    CharLowerW(loaded.data());
    CharLowerW(wanted.data());
    return loaded.find(wanted) != std::wstring::npos;
}

// The wizard of p to the folder page and through the folder picker, opened and cancelled; w is the
// wizard. A fatal failure when a step does not come, naming what planted copies of marker's were loaded.
void throughThePicker(const Proc& p, const std::wstring& marker, HWND& w) {
    w = waitWizard(p);
    ASSERT_TRUE(w) << "no wizard window; planted copies loaded: \"" << loadedCopies(marker) << "\"";
    clickNext(w);
    ASSERT_TRUE(waitFor([&] { return fieldVisible(w); })) << "the folder page did not come";
    clickBrowse(w);
    HWND picker = nullptr;
    // The picker showing is the proof that the real shell32 was bound.
    ASSERT_TRUE(waitFor([&] { return (picker = findPicker(p.pid)) != nullptr; }))
        << "Browse opened no picker; planted copies loaded: \"" << loadedCopies(marker) << "\"";
    PostMessageW(GetDlgItem(picker, IDCANCEL), BM_CLICK, 0, 0);
    ASSERT_TRUE(waitFor([&] { return !IsWindow(picker); })) << "the picker stayed open";
    sync(w);
}

} // namespace

TEST(Planted, LibraryBesideTheInstallerOrInItsCurrentFolderIsNeverLoaded) {
    const std::wstring tag = std::to_wstring(GetCurrentProcessId());
    const std::wstring controlName = L"loadbyname-" + tag + L".exe";
    const std::wstring setupName = L"MeterlynSetup-planted-" + tag + L".exe";
    TempDir downloads(L"planted-downloads"), clean(L"planted-clean"), current(L"planted-cwd"),
        markers(L"planted-markers");
    plant(downloads.path);
    plant(current.path);
    // A library asked for by its bare name comes from a planted copy before the system's.
    std::map<std::wstring, std::wstring> nativeFirst;
    for (const wchar_t* lib : plantedLibs) nativeFirst[lib] = L"native,builtin";
    DllOverrides controlOverrides(controlName, nativeFirst), setupOverrides(setupName, nativeFirst);
    CurrentFolderFirst searchOrder;
    // Every program runs in the current folder with its copies; started from the downloads folder, the
    // copies beside it come first, started from the clean folder, those of the current folder.
    struct Place {
        const char* name;
        const TempDir& programFolder;
        const TempDir& plantedFolder;
    };
    const Place places[] = {{"beside the program", downloads, downloads},
                            {"in the current folder", clean, current}};
    int n = 0;
    // One place's checks; a fatal failure ends only that place.
    auto check = [&](const Place& place) {
        const std::wstring control =
            copyAs(toolsDir() + L"\\loadbyname.exe", place.programFolder.path, controlName);
        const std::wstring setup = copyAs(setupExe(), place.programFolder.path, setupName);

        // The control: a bare name, with the same overrides and folders, loads the planted copy.
        for (const wchar_t* lib : plantedLibs) {
            const std::wstring dll = std::wstring(lib) + L".dll";
            const std::wstring marker = markers / (L"control-" + std::to_wstring(n++) + L".txt");
            Proc p = start({control, {dll}, {{markerVar, marker}}, current.path});
            std::optional<DWORD> code = p.waitExit(30000);
            ASSERT_TRUE(code) << utf8(dll) << ": the control did not end";
            // The planted copy refuses to load, so the load fails with the failure of its initialisation.
            EXPECT_EQ(*code, DWORD(ERROR_DLL_INIT_FAILED)) << utf8(dll);
            ASSERT_TRUE(reported(marker, place.plantedFolder / dll))
                << utf8(dll) << ": Wine did not load the planted copy, so this test could not see the fault;"
                << " loaded: \"" << loadedCopies(marker) << "\"";
        }

        // The installer, started the same way: ole32 is bound at start-up, shell32 at the first Browse.
        Profile profile;
        const std::wstring marker = markers / (L"installer-" + std::to_wstring(n++) + L".txt");
        std::map<std::wstring, std::wstring> environment = profile.env();
        environment[markerVar] = marker;
        Proc p = start({setup, {}, environment, current.path});
        HWND w = nullptr;
        throughThePicker(p, marker, w);
        if (::testing::Test::HasFatalFailure()) return;
        EXPECT_TRUE(p.running()) << "the installer ended after the picker";
        EXPECT_FALSE(fileExists(marker))
            << "the installer loaded planted copies: \"" << loadedCopies(marker) << "\"";
    };
    for (const Place& place : places) {
        SCOPED_TRACE(place.name);
        check(place);
    }
}

namespace {
// What the system's libraries load later by a bare name while the wizard works, as Wine was seen to: the
// theme and input libraries when the window is made, the common controls (delay-loaded by shell32) and
// what they pull in at the folder picker, and what the shell-link object and the shell's calls load.
const wchar_t* const lateLibs[] = {L"uxtheme",       L"imm32",  L"comctl32", L"propsys",
                                   L"windowscodecs", L"shcore", L"shlwapi",  L"version",
                                   L"combase",       L"rpcrt4", L"sechost",  L"ucrtbase"};

// testtools/planted.dll as each of libs in folder; "native,builtin" for each, for the program exeName.
struct PlantedLibs {
    DllOverrides overrides;
    PlantedLibs(const std::wstring& folder, const std::wstring& exeName) : overrides(exeName, nativeFirst()) {
        for (const wchar_t* lib : lateLibs)
            copyAs(toolsDir() + L"\\planted.dll", folder, std::wstring(lib) + L".dll");
    }
    static std::map<std::wstring, std::wstring> nativeFirst() {
        std::map<std::wstring, std::wstring> order;
        for (const wchar_t* lib : lateLibs) order[lib] = L"native,builtin";
        return order;
    }
};
} // namespace

// The installer in a downloads folder, and the uninstaller it leaves in the install folder, beside copies
// of every library above: a start, the folder picker, an install, Finish, and an uninstall to its end
// load none of them. A control program beside the same copies, under the same overrides, loads each.
TEST(Planted, LibrariesLoadedLaterByNameComeFromTheSystemFolder) {
    const std::wstring tag = std::to_wstring(GetCurrentProcessId());
    const std::wstring controlName = L"loadbyname-late-" + tag + L".exe";
    const std::wstring setupName = L"MeterlynSetup-late-" + tag + L".exe";
    TempDir downloads(L"late-downloads"), markers(L"late-markers");
    PlantedLibs besideSetup(downloads.path, setupName);
    DllOverrides controlOverrides(controlName, PlantedLibs::nativeFirst());
    const std::wstring control = copyAs(toolsDir() + L"\\loadbyname.exe", downloads.path, controlName);
    int n = 0;
    for (const wchar_t* lib : lateLibs) {
        const std::wstring dll = std::wstring(lib) + L".dll";
        const std::wstring marker = markers / (L"control-" + std::to_wstring(n++) + L".txt");
        Proc p = start({control, {dll}, {{markerVar, marker}}, downloads.path});
        ASSERT_TRUE(p.waitExit(30000)) << utf8(dll) << ": the control did not end";
        ASSERT_TRUE(reported(marker, downloads / dll))
            << utf8(dll) << ": Wine did not load the planted copy, so this test could not see the fault;"
            << " loaded: \"" << loadedCopies(marker) << "\"";
    }

    Profile profile;
    const std::wstring marker = markers / L"installer.txt";
    std::map<std::wstring, std::wstring> environment = profile.env();
    environment[markerVar] = marker;
    Proc p =
        start({copyAs(setupExe(), downloads.path, setupName), {}, environment, downloads.path, {toolsDir()}});
    HWND w = nullptr;
    throughThePicker(p, marker, w);
    if (HasFatalFailure()) return;
    clickNext(w);
    ASSERT_EQ(waitDoneOrAlert(w, p), L"") << "the installation did not end on the done page";
    ASSERT_TRUE(finishUntilExit(w, p));
    EXPECT_FALSE(fileExists(marker)) << "the installer loaded planted copies: \"" << loadedCopies(marker)
                                     << "\"";

    // The uninstaller, started from the install folder, which holds the same copies.
    const std::wstring dir = profile.defaultInstallDir();
    PlantedLibs besideUninstaller(dir, L"卸载.exe");
    const std::wstring uninstallMarker = markers / L"uninstaller.txt";
    environment[markerVar] = uninstallMarker;
    Proc u = start({dir + L"\\卸载.exe", {}, environment, dir, {toolsDir()}});
    uninstallByClicks(u);
    EXPECT_FALSE(fileExists(uninstallMarker))
        << "the uninstaller loaded planted copies: \"" << loadedCopies(uninstallMarker) << "\"";
}
