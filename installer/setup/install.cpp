#include "setup/install.h"
#include "appctl/appctl.h"
#include "setup/integrity.h"
#include "setup/locations.h"
#include "setup/payload.h"
#include "setup/product.h"
#include "setup/registry.h"
#include "setup/shortcut.h"
#include "sys/files.h"
#include "sys/holders.h"
#include "sys/paths.h"
#include "wizard/state.h"

#include <cstdint>
#include <cstring>
#include <exception>
#include <utility>
#include <vector>

const char protectedFolderHint[] = "\n\n若目标是 Program Files 等受保护目录，请用管理员身份运行本安装程序。";

namespace {
// The application inside an installer file's bytes: its section, as many bytes as this build carries.
// Written from there rather than from our mapped image, so that it is bytes the check has read.
bool payloadIn(const std::string& image, const char*& data) {
    auto u32 = [&](size_t at) {
        uint32_t v = 0;
        if (at + 4 <= image.size()) std::memcpy(&v, image.data() + at, 4);
        return v;
    };
    const size_t pe = u32(0x3C), sections = pe + 24 + (u32(pe + 20) & 0xFFFF), count = u32(pe + 6) & 0xFFFF;
    for (size_t s = sections; s < sections + 40 * count && s + 40 <= image.size(); s += 40) {
        if (image.compare(s, 8, ".payload") != 0) continue;
        const size_t at = u32(s + 20), size = installPayloadSize();
        if (size == 0 || size > u32(s + 8) || at > image.size() || size > image.size() - at) return false;
        data = image.data() + at;
        return true;
    }
    return false;
}

// The steps in order; returns the failure text, empty on success.
std::string install() {
    // Nothing is made before the verdict on our own file: a damaged installer never installs. Both files
    // are written from the bytes it checked, read once from the file that was started.
    if (std::string verdict = awaitSelfCheck(); !verdict.empty()) return verdict;
    const std::string& self = selfImage();
    const char* payload = nullptr;
    if (!payloadIn(self, payload)) return "安装程序损坏：缺少程序文件。";
    const std::string installDir = readShared(wiz.installDir);
    const std::string applicationPath = joinPath({installDir, appExeName});
    const std::string uninstallerPath = joinPath({installDir, uninstallerName});

    report(8, "正在创建安装目录…");
    std::string err = makeFolders(installDir);
    if (!err.empty()) return "无法创建安装目录：\n" + installDir + "\n\n" + err + protectedFolderHint;

    if (appRunning()) return "原程序仍在运行。请先点「停止」退出后再安装。";

    report(28, "正在写入程序文件…");
    // What an install that was ended midway left beside the files it was replacing.
    removePartials(installDir, true);
    err = replaceWholeFile(applicationPath, payload, installPayloadSize());
    if (!err.empty()) return "无法写入程序文件：\n" + applicationPath + "\n\n" + err + protectedFolderHint;

    report(50, "正在写入卸载程序…");
    err = replaceWholeFile(uninstallerPath, self.data(), self.size());
    if (!err.empty()) return "无法写入卸载程序：\n" + uninstallerPath + "\n\n" + err + protectedFolderHint;

    report(68, "正在创建开始菜单快捷方式…");
    err = createShortcut(startMenuLnk(), applicationPath, installDir);
    if (!err.empty()) return "无法创建开始菜单快捷方式：\n" + err;

    if (wiz.createDesktopShortcut) {
        report(82, "正在创建桌面快捷方式…");
        err = createShortcut(desktopLnk(), applicationPath, installDir);
        if (!err.empty()) return "无法创建桌面快捷方式：\n" + err;
    } else {
        report(82, "已跳过桌面快捷方式");
    }

    report(92, "正在写入卸载信息…");
    err = writeUninstallReg(installDir);
    if (!err.empty()) return err;

    report(100, "安装完成");
    return {};
}
} // namespace

void removePartials(const std::string& installDir, bool wait) {
    std::vector<std::string> names;
    if (!listFolder(installDir, names)) return;
    for (const std::string& name : names)
        if (isPartialOf(name, appExeName) || isPartialOf(name, uninstallerName))
            deleteFileQuietly(joinPath({installDir, name}), wait);
}

void runInstall() {
    std::string failure;
    try {
        failure = install();
    } catch (const std::exception& e) {
        failure = e.what();
    } catch (...) {
        failure = "unknown failure";
    }
    if (failure.empty()) {
        postApp(wmAppDone);
    } else {
        writeShared(wiz.errorText, std::move(failure)); // moved: nothing left here to fail
        postApp(wmAppFail);
    }
}
