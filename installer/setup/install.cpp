#include "setup/install.h"
#include "appctl/appctl.h"
#include "setup/integrity.h"
#include "setup/locations.h"
#include "setup/payload.h"
#include "setup/product.h"
#include "setup/registry.h"
#include "setup/shortcut.h"
#include "sys/access.h"
#include "sys/account.h"
#include "sys/files.h"
#include "sys/holders.h"
#include "sys/paths.h"
#include "sys/text.h"
#include "sys/tree.h"
#include "wizard/state.h"

#include <exception>
#include <utility>
#include <vector>

std::string protectedFolderHint() {
    if (!adminProtectionOn())
        return "\n\n若目标是 Program Files 等受保护目录，请用管理员身份运行本安装程序。";
    return "\n\n本安装程序只为当前账户安装 Meterlyn，Program Files 等受保护的文件夹无法用于这样的安装。请改用默认文件夹 " +
           defaultInstallDir() + "。";
}

namespace {
// The alert for a folder that others can change: why, and where to install instead. Both ways pass the
// check: the default folder lies in the profile, and a folder we make is closed.
std::string refusalText(const std::string& why) {
    return why + "\n\n请改用默认文件夹 " + defaultInstallDir() +
           "，或输入一个尚不存在的文件夹，安装程序会新建它，并且其他账户无法更改它。";
}

// The question for a folder above that others can change: what they could then do, and the way that
// needs no question.
std::string questionText(const std::string& why, const std::string& dir) {
    return why + "\n\n这样，其他账户可以换掉安装文件夹 " + dir +
           "，把自己的程序放到 Meterlyn 的快捷方式和开机自动启动所指向的位置。\n\n仍要安装到这里吗？建议选"
           "「否」，改用默认文件夹 " +
           defaultInstallDir() + "。";
}

// The alert for an earlier installation's folder that could not be closed whole.
std::string earlierFolderText(const std::string& why) {
    return "原安装目录中有一项无法设为其他账户不可更改，更新已停止，尚未写入任何文件。\n\n" + why +
           "\n\n请删除或移走该项后再更新，或安装到一个尚不存在的新文件夹。";
}

// A disk without room for both files fails as the application's write would, before a byte is read:
// the two are written side by side, and the application is the one a user misses.
std::string roomFor(const std::string& applicationPath, unsigned long long bytes) {
    ULARGE_INTEGER free{};
    if (!GetDiskFreeSpaceExW(utf16Ptr(dirOf(applicationPath)), &free, nullptr, nullptr) ||
        free.QuadPart >= bytes)
        return {};
    return describeFailure("write", applicationPath, ERROR_DISK_FULL);
}

// The steps in order; returns the failure text, empty on success.
std::string install() {
    // Nothing is made before the verdict on our own file: a damaged installer never installs.
    if (std::string verdict = awaitSelfCheck(); !verdict.empty()) return verdict;
    if (installPayloadSize() == 0) return "安装程序损坏：缺少程序文件。";
    const std::string installDir = readShared(wiz.installDir);
    const std::string applicationPath = joinPath({installDir, appExeName});
    const std::string uninstallerPath = joinPath({installDir, uninstallerName});
    auto applicationFailure = [&](const std::string& err) {
        return "无法写入程序文件：\n" + applicationPath + "\n\n" + err + protectedFolderHint();
    };
    auto uninstallerFailure = [&](const std::string& err) {
        return "无法写入卸载程序：\n" + uninstallerPath + "\n\n" + err + protectedFolderHint();
    };

    // Asked again here, right before the first write: the folder may have changed since Next. What the
    // user accepted there (folders above open to others) is not asked again; anything else is refused.
    const bool earlier = earlierInstallFolder(installDir);
    const bool accepted = samePath(readShared(wiz.acceptedAbove), installDir);
    const FolderVerdict before = judgeFolder(installDir);
    if (!before.refusal.empty()) return before.refusal;
    if (!before.question.empty() && !accepted) return refusalText(checkFolder(installDir).above);

    report(8, "正在创建安装目录…");
    std::string err = makeFolders(installDir);
    if (!err.empty()) return "无法创建安装目录：\n" + installDir + "\n\n" + err + protectedFolderHint();
    // The earlier installation's folder is closed whole, what others put in it included, before a byte is
    // written: an entry that stays open stops the update.
    if (earlier) {
        ClosedSecurity closed;
        if (err = closedSecurity(closed, installDir); err.empty())
            err = closeTree(installDir, &closed.descriptor);
        if (!err.empty()) return earlierFolderText(err);
    }
    // A folder the user made and left open: closed on a handle held until the install ends, so that no
    // one renames or replaces it meanwhile; then looked at again, what it holds included.
    HandleHolder held;
    if (!earlier && before.closeEmpty) {
        std::vector<std::string> names;
        // Told as a refusal: the folder is not one we may use as it is, whatever the reason.
        if (err = closeHeld(installDir, held, names); !err.empty()) return refusalText(err);
        if (!onlyOursIn(names))
            return refusalText("文件夹 " + installDir + " 中有其他文件，其他账户可能已经放进了自己的文件。");
    }
    // Now that every folder exists, closed: one that another account made or swapped in meanwhile is
    // refused, and so is a folder that did not take its new permissions.
    const FolderCheck after = checkFolder(installDir);
    if (!after.refused.empty()) return refusalText(after.refused);
    if (!after.open.empty()) return refusalText(after.open);
    if (!after.above.empty() && !accepted) return refusalText(after.above);

    if (appRunning()) return "原程序仍在运行。请先点「停止」退出后再安装。";

    report(28, "正在写入程序文件…");
    // What an install that was ended midway left beside the files it was replacing.
    removePartials(installDir, true);
    // One pass over our own file writes both, each under a partial name, and checks every byte it
    // reads; neither is moved into place unless the bytes are those the check found intact. Nothing
    // of the file is held: the pass keeps one piece at a time.
    PartialFile application, uninstaller;
    if (err = roomFor(applicationPath, installPayloadSize() + selfFileSize()); !err.empty())
        return applicationFailure(err);
    if (err = beginPartial(application, applicationPath, installPayloadSize()); !err.empty())
        return applicationFailure(err);
    if (err = beginPartial(uninstaller, uninstallerPath, selfFileSize()); !err.empty())
        return uninstallerFailure(err);
    const PartialFile* failed = nullptr;
    err = copySelf(installPayloadSize(), uninstaller, application, failed);
    if (!err.empty()) {
        if (failed == &application) return applicationFailure(err);
        if (failed == &uninstaller) return uninstallerFailure(err);
        return err; // damage, or the failure to read our own file
    }
    if (err = finishPartial(application); !err.empty()) return applicationFailure(err);
    if (err = finishPartial(uninstaller); !err.empty()) return uninstallerFailure(err);
    if (err = movePartial(application); !err.empty()) return applicationFailure(err);

    report(50, "正在写入卸载程序…");
    if (err = movePartial(uninstaller); !err.empty()) return uninstallerFailure(err);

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

bool earlierInstallFolder(const std::string& dir) {
    return wiz.existingFound && !wiz.existingDir.empty() && samePath(dir, wiz.existingDir) &&
           foldEqual(lastElement(dir), productName) && ownedByUserOrAdminsAt(dir);
}

bool onlyOursIn(const std::vector<std::string>& names) {
    for (const std::string& name : names)
        if (!foldEqual(name, appExeName) && !foldEqual(name, uninstallerName) &&
            !isPartialOf(name, appExeName) && !isPartialOf(name, uninstallerName))
            return false;
    return true;
}

FolderVerdict judgeFolder(const std::string& dir) {
    FolderVerdict v;
    const FolderCheck c = checkFolder(dir);
    if (!c.refused.empty()) {
        v.refusal = refusalText(c.refused);
        return v;
    }
    if (!c.open.empty() && !earlierInstallFolder(dir)) {
        std::vector<std::string> names;
        if (!listFolder(dir, names) || !onlyOursIn(names)) {
            v.refusal = refusalText(c.open);
            return v;
        }
        v.closeEmpty = true;
    }
    if (!c.above.empty()) v.question = questionText(c.above, dir);
    return v;
}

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
