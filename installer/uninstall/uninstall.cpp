#include "uninstall/uninstall.h"
#include "appctl/appctl.h"
#include "setup/locations.h"
#include "setup/product.h"
#include "setup/registry.h"
#include "sys/files.h"
#include "sys/holders.h"
#include "sys/paths.h"
#include "sys/process.h"
#include "sys/text.h"
#include "sys/threads.h"
#include "wizard/state.h"

#include <exception>
#include <vector>

namespace {
const int removalRounds = 5;

// What the worker's step 6 leaves for finishRemoval; written on the worker, read after the loop ends.
struct Removal {
    bool armed = false;
    bool ownFolder = false;
    std::string folder, self;
} removal;
Lock removalLock;

// A folder is wiped whole only when it is plainly the product's own: named like the product, as the
// default folder and every folder the picker yields are. Anything else may hold the user's files.
bool isOwnFolder(const std::string& folder) { return foldEqual(lastElement(folder), productName); }

void sweep(const std::string& installDir, bool ownFolder) {
    std::string self = exePath();
    if (!ownFolder) {
        std::string app = joinPath({installDir, appExeName});
        if (!samePath(app, self)) removeTree(app);
        return;
    }
    std::vector<std::string> names;
    if (!listFolder(installDir, names)) return;
    for (const std::string& name : names) {
        std::string p = joinPath({installDir, name});
        if (!samePath(p, self)) removeTree(p);
    }
}

void uninstall() {
    if (readShared(wiz.installDir).empty()) writeShared(wiz.installDir, dirOf(exePath()));
    const std::string installDir = readShared(wiz.installDir);
    const bool ownFolder = isOwnFolder(installDir);

    report(10, "正在结束运行中的程序…");
    killApp();

    report(28, "正在删除快捷方式…");
    deleteFileQuietly(startMenuLnk());
    deleteFileQuietly(desktopLnk());

    report(46, "正在删除本机设置…");
    std::string settings = appDataDir();
    if (!settings.empty()) removeTree(settings);

    report(64, "正在删除注册表项…");
    clearAutoStart();
    deleteUninstallReg();

    report(80, "正在删除程序文件…");
    sweep(installDir, ownFolder);

    report(94, "正在移除安装目录…");
    {
        Locked guard(removalLock);
        removal = {true, ownFolder, installDir, exePath()};
    }
}

std::wstring environmentWith(const std::vector<std::pair<std::string, std::string>>& extra) {
    std::wstring block;
    if (wchar_t* env = GetEnvironmentStringsW()) {
        for (const wchar_t* p = env; *p; p += wcslen(p) + 1) {
            std::wstring entry = p;
            bool replaced = false;
            for (const auto& e : extra) {
                std::wstring name = toWide(e.first) + L"=";
                if (_wcsnicmp(entry.c_str(), name.c_str(), name.size()) == 0) replaced = true;
            }
            if (!replaced) block += entry + L'\0';
        }
        FreeEnvironmentStringsW(env);
    }
    for (const auto& e : extra) block += toWide(e.first + "=" + e.second) + L'\0';
    block += L'\0';
    return block;
}
} // namespace

std::string removalCommand(bool ownFolder) {
    // The paths reach the shell only through variables expanded once, inside double quotes, with delayed
    // expansion off: %, &, ^ and ! in a folder name stay literal. Each round waits about a second (ping),
    // then removes while anything is left; an if takes the rest of the line as its command, so the
    // rounds end once nothing is left, and five of them bound the shell's life. No parenthesised blocks
    // or for loops: Wine's cmd runs those unreliably.
    const std::string round =
        ownFolder ? "ping -n 2 127.0.0.1 >nul & if exist \"%METERLYN_DIR%\\\" rd /s /q \"%METERLYN_DIR%\""
                  : "ping -n 2 127.0.0.1 >nul & if exist \"%METERLYN_SELF%\" del /f /q \"%METERLYN_SELF%\" & "
                    "rd \"%METERLYN_DIR%\"";
    std::string command = round;
    for (int i = 1; i < removalRounds; ++i) command += " & " + round;
    return command;
}

void runUninstall() {
    try {
        uninstall();
    } catch (...) {
        // Best effort: nothing is reported, the uninstall ends as done.
    }
    report(100, "卸载完成");
    postApp(wmAppDone);
}

void finishRemoval() {
    Removal r;
    {
        Locked guard(removalLock);
        r = removal;
    }
    if (!r.armed) return;
    std::string cmd = findProgram("cmd");
    if (cmd.empty()) return;
    std::wstring line = toWide(quoteArg(cmd) + " /D /V:OFF /C " + removalCommand(r.ownFolder));
    std::wstring env = environmentWith({{"METERLYN_DIR", r.folder}, {"METERLYN_SELF", r.self}});
    // The shell must not sit in the folder it removes: it starts in the system folder.
    wchar_t system[MAX_PATH + 1] = {};
    UINT n = GetSystemDirectoryW(system, MAX_PATH);
    STARTUPINFOW si{};
    si.cb = sizeof si;
    si.dwFlags = STARTF_USESHOWWINDOW;
    si.wShowWindow = SW_HIDE;
    PROCESS_INFORMATION pi{};
    if (CreateProcessW(toWide(cmd).c_str(), line.data(), nullptr, nullptr, FALSE,
                       CREATE_NO_WINDOW | DETACHED_PROCESS | CREATE_UNICODE_ENVIRONMENT, env.data(),
                       n ? system : nullptr, &si, &pi)) {
        CloseHandle(pi.hThread);
        CloseHandle(pi.hProcess);
    }
}
