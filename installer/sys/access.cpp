#include "sys/access.h"
#include "sys/account.h"
#include "sys/api.h"
#include "sys/tree.h"
#include "sys/holders.h"
#include "sys/paths.h"
#include "sys/text.h"

#include <cstring>

namespace {
// A SID of up to six sub-authorities, laid out as the system's SID.
struct FixedSid {
    BYTE revision, count;
    SID_IDENTIFIER_AUTHORITY authority;
    DWORD sub[6];
    PSID get() { return this; }
};
FixedSid systemSid{1, 1, {{0, 0, 0, 0, 0, 5}}, {18}};
FixedSid adminsSid{1, 2, {{0, 0, 0, 0, 0, 5}}, {32, 544}};
FixedSid trustedInstallerSid{
    1, 6, {{0, 0, 0, 0, 0, 5}}, {80, 956008885, 3418522649u, 1831038044, 1853292631, 2271478464u}};
FixedSid creatorOwnerSid{1, 1, {{0, 0, 0, 0, 0, 3}}, {0}};
FixedSid ownerRightsSid{1, 1, {{0, 0, 0, 0, 0, 3}}, {4}};

// The user of our token, read anew (an installer may run elevated: the user is the same), in a buffer
// aligned as a SID must be.
struct OurUser {
    std::vector<DWORD> buf;
    PSID sid = nullptr;
    DWORD read() {
        const std::string own = ownUser();
        if (own.empty()) return ERROR_NO_TOKEN;
        buf.assign(own.size() / sizeof(DWORD) + 1, 0);
        std::memcpy(buf.data(), own.data(), own.size());
        sid = buf.data();
        return 0;
    }
};

bool trusted(PSID sid, PSID user) {
    return (user && w32::EqualSid(sid, user)) || w32::EqualSid(sid, systemSid.get()) ||
           w32::EqualSid(sid, adminsSid.get()) || w32::EqualSid(sid, trustedInstallerSid.get());
}

PSID ownerOf(PSECURITY_DESCRIPTOR sd) {
    PSID owner = nullptr;
    BOOL defaulted = FALSE;
    if (!w32::GetSecurityDescriptorOwner(sd, &owner, &defaulted)) return nullptr;
    return owner;
}

// An owner that cannot be read is nobody we know.
bool othersOwn(PSECURITY_DESCRIPTOR sd, PSID user) {
    PSID owner = ownerOf(sd);
    return !owner || !trusted(owner, user);
}

ACCESS_MASK rightsOfOthers(PSECURITY_DESCRIPTOR sd, PSID user) {
    BOOL present = FALSE, defaulted = FALSE;
    PACL dacl = nullptr;
    if (!w32::GetSecurityDescriptorDacl(sd, &present, &dacl, &defaulted) || !present || !dacl)
        return FILE_ALL_ACCESS;
    const bool othersOwner = othersOwn(sd, user);
    ACCESS_MASK rights = othersOwner ? ACCESS_MASK(READ_CONTROL | WRITE_DAC) : 0;
    GENERIC_MAPPING mapping{FILE_GENERIC_READ, FILE_GENERIC_WRITE, FILE_GENERIC_EXECUTE, FILE_ALL_ACCESS};
    for (DWORD i = 0; i < dacl->AceCount; ++i) {
        void* raw = nullptr;
        if (!w32::GetAce(dacl, i, &raw)) return FILE_ALL_ACCESS;
        auto* header = static_cast<ACE_HEADER*>(raw);
        // Allowing entries, a condition (callback) or not: the condition may hold.
        if (header->AceType != ACCESS_ALLOWED_ACE_TYPE && header->AceType != ACCESS_ALLOWED_CALLBACK_ACE_TYPE)
            continue;
        if (header->AceFlags & INHERIT_ONLY_ACE) continue;
        auto* ace = static_cast<ACCESS_ALLOWED_ACE*>(raw);
        PSID sid = &ace->SidStart;
        bool other = w32::EqualSid(sid, creatorOwnerSid.get()) || w32::EqualSid(sid, ownerRightsSid.get())
                         ? othersOwner
                         : !trusted(sid, user);
        if (!other) continue;
        ACCESS_MASK mask = ace->Mask;
        w32::MapGenericMask(&mask, &mapping);
        rights |= mask;
    }
    return rights;
}

std::string sentenceFor(ACCESS_MASK rights, Standing where, const std::string& folder) {
    const std::string f = "文件夹 " + folder;
    if (where == Standing::itself && (rights & (FILE_ADD_FILE | FILE_ADD_SUBDIRECTORY | FILE_DELETE_CHILD)))
        return "其他账户可以在" + f + " 中添加、替换或删除文件。";
    if (rights & FILE_DELETE_CHILD) return "其他账户可以重命名或删除" + f + " 中的文件夹。";
    if (rights & DELETE) return "其他账户可以重命名或删除" + f + "。";
    return "其他账户可以更改" + f + " 的权限或所有者。";
}

// The verdict on a descriptor, with the user given.
std::string verdict(PSECURITY_DESCRIPTOR sd, PSID user, Standing where, const std::string& folder) {
    BOOL present = FALSE, defaulted = FALSE;
    PACL dacl = nullptr;
    if (!w32::GetSecurityDescriptorDacl(sd, &present, &dacl, &defaulted) || !present || !dacl)
        return "文件夹 " + folder + " 没有权限设置（例如在 FAT32 或 exFAT 驱动器上），任何账户都可以更改它。";
    ACCESS_MASK rights = rightsOfOthers(sd, user) & unsafeRights(where);
    return rights ? sentenceFor(rights, where, folder) : std::string();
}

bool hasDacl(PSECURITY_DESCRIPTOR sd) {
    BOOL present = FALSE, defaulted = FALSE;
    PACL dacl = nullptr;
    return w32::GetSecurityDescriptorDacl(sd, &present, &dacl, &defaulted) && present && dacl;
}

std::string linkSentence(const std::string& folder) { return "文件夹 " + folder + " 是一个链接，指向别处。"; }

std::string unreadable(const std::string& folder) {
    return "无法读取文件夹 " + folder + " 的权限，只能当作任何账户都可以更改它。";
}

// The folder's owner and DACL, read on a handle opened on it.
using Descriptor = Holder<PSECURITY_DESCRIPTOR, holders::freeLocal>;

bool missing(DWORD e) {
    return e == ERROR_FILE_NOT_FOUND || e == ERROR_PATH_NOT_FOUND || e == ERROR_BAD_NETPATH ||
           e == ERROR_BAD_NET_NAME || e == ERROR_INVALID_NAME || e == ERROR_BAD_PATHNAME;
}

enum class Found { missing, read, unreadable };

// Opens path (a folder, or where a link at path leads) and reads its owner and DACL through that handle.
Found readFolder(const std::string& path, Descriptor& d) {
    HandleHolder h(CreateFileW(utf16Ptr(path), READ_CONTROL | FILE_READ_ATTRIBUTES,
                               FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                               FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    if (h.get() == INVALID_HANDLE_VALUE) return missing(GetLastError()) ? Found::missing : Found::unreadable;
    if (w32::GetSecurityInfo(h.get(), SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION,
                             nullptr, nullptr, nullptr, nullptr, d.out()) != ERROR_SUCCESS)
        return Found::unreadable;
    return d ? Found::read : Found::unreadable;
}

// C:\ for C:\A\B, \\server\share for \\server\share\A; empty for anything else.
std::string rootOf(const std::string& p) {
    if (p.size() >= 3 && p[1] == ':' && p[2] == '\\') return p.substr(0, 3);
    if (p.rfind("\\\\", 0) != 0) return {};
    size_t server = p.find('\\', 2);
    if (server == std::string::npos) return {};
    size_t share = p.find('\\', server + 1);
    return share == std::string::npos ? p : p.substr(0, share);
}
} // namespace

ACCESS_MASK unsafeRights(Standing where) {
    const ACCESS_MASK itself = DELETE | WRITE_DAC | WRITE_OWNER;
    switch (where) {
    case Standing::itself: return itself | FILE_ADD_FILE | FILE_ADD_SUBDIRECTORY | FILE_DELETE_CHILD;
    case Standing::above: return itself | FILE_DELETE_CHILD;
    case Standing::root: return FILE_DELETE_CHILD;
    }
    return 0;
}

bool ownedByOthers(PSECURITY_DESCRIPTOR sd) {
    OurUser user;
    user.read();
    return othersOwn(sd, user.sid);
}

bool ownedByUserOrAdmins(PSECURITY_DESCRIPTOR sd) {
    OurUser user;
    user.read();
    PSID owner = ownerOf(sd);
    return owner && ((user.sid && w32::EqualSid(owner, user.sid)) || w32::EqualSid(owner, adminsSid.get()));
}

std::string othersMay(PSECURITY_DESCRIPTOR sd, Standing where, const std::string& folder) {
    OurUser user;
    user.read();
    return verdict(sd, user.sid, where, folder);
}

namespace {
// The token whose rights are the user's ordinary ones: ours, or, when we run elevated, the limited token
// linked to it (an identification token, as AccessCheck takes).
HandleHolder ordinaryToken() {
    HANDLE raw = nullptr;
    if (!w32::OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY | TOKEN_DUPLICATE, &raw)) return {};
    HandleHolder own(raw);
    TOKEN_ELEVATION_TYPE type = TokenElevationTypeDefault;
    DWORD n = 0;
    if (w32::GetTokenInformation(own.get(), TokenElevationType, &type, sizeof type, &n) &&
        type == TokenElevationTypeFull) {
        TOKEN_LINKED_TOKEN linked{};
        if (w32::GetTokenInformation(own.get(), TokenLinkedToken, &linked, sizeof linked, &n))
            return HandleHolder(linked.LinkedToken);
        return {};
    }
    HANDLE dup = nullptr;
    return w32::DuplicateToken(own.get(), SecurityIdentification, &dup) ? HandleHolder(dup) : HandleHolder();
}
} // namespace

bool userMayMakeFolderIn(const std::string& folder) {
    std::string p = fullPath(folder);
    if (p.empty()) p = normalizePath(folder);
    for (;;) {
        HandleHolder h(CreateFileW(utf16Ptr(p), READ_CONTROL,
                                   FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                   OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
        if (h.get() != INVALID_HANDLE_VALUE) {
            Descriptor d;
            if (w32::GetSecurityInfo(h.get(), SE_FILE_OBJECT,
                                     OWNER_SECURITY_INFORMATION | GROUP_SECURITY_INFORMATION |
                                         DACL_SECURITY_INFORMATION,
                                     nullptr, nullptr, nullptr, nullptr, d.out()) != ERROR_SUCCESS ||
                !d)
                return true;
            HandleHolder token = ordinaryToken();
            if (!token) return true;
            GENERIC_MAPPING mapping{FILE_GENERIC_READ, FILE_GENERIC_WRITE, FILE_GENERIC_EXECUTE,
                                    FILE_ALL_ACCESS};
            PRIVILEGE_SET privileges{};
            DWORD privilegesSize = sizeof privileges, granted = 0;
            BOOL status = FALSE;
            if (!w32::AccessCheck(d.get(), token.get(), FILE_ADD_SUBDIRECTORY, &mapping, &privileges,
                                  &privilegesSize, &granted, &status))
                return true;
            return status != FALSE;
        }
        if (!missing(GetLastError())) return true;
        const std::string up = dirOf(p);
        if (up.empty() || up == p) return true;
        p = up;
    }
}

std::string closedSecurity(ClosedSecurity& s, const std::string& path) {
    OurUser user;
    if (DWORD e = user.read()) return describeFailure("protect", path, e);
    std::string p = fullPath(path);
    if (p.empty()) p = normalizePath(path);
    const std::string above = dirOf(p);
    // Program Files and the like: what the user may not make there, they may not change in what we make.
    const bool userFull = above.empty() || above == p || userMayMakeFolderIn(above);
    struct Entry {
        PSID sid;
        ACCESS_MASK rights;
    } entries[] = {{user.sid, userFull ? ACCESS_MASK(FILE_ALL_ACCESS)
                                       : ACCESS_MASK(FILE_GENERIC_READ | FILE_GENERIC_EXECUTE)},
                   {systemSid.get(), FILE_ALL_ACCESS},
                   {adminsSid.get(), FILE_ALL_ACCESS}};
    DWORD size = sizeof(ACL);
    for (const Entry& e : entries)
        size += sizeof(ACCESS_ALLOWED_ACE) - sizeof(DWORD) + w32::GetLengthSid(e.sid);
    s.acl.assign(size / sizeof(DWORD) + 1, 0);
    auto* acl = reinterpret_cast<PACL>(s.acl.data());
    bool ok = w32::InitializeAcl(acl, DWORD(s.acl.size() * sizeof(DWORD)), ACL_REVISION);
    for (const Entry& e : entries)
        ok = ok && w32::AddAccessAllowedAceEx(acl, ACL_REVISION, OBJECT_INHERIT_ACE | CONTAINER_INHERIT_ACE,
                                              e.rights, e.sid);
    ok = ok && w32::InitializeSecurityDescriptor(&s.descriptor, SECURITY_DESCRIPTOR_REVISION) &&
         w32::SetSecurityDescriptorDacl(&s.descriptor, TRUE, acl, FALSE) &&
         w32::SetSecurityDescriptorControl(&s.descriptor, SE_DACL_PROTECTED, SE_DACL_PROTECTED);
    if (!ok) return describeFailure("protect", path, GetLastError());
    s.attributes = {sizeof(SECURITY_ATTRIBUTES), &s.descriptor, FALSE};
    return {};
}

std::string closeFolder(const std::string& path) {
    ClosedSecurity s;
    if (std::string err = closedSecurity(s, path); !err.empty()) return err;
    if (!w32::SetFileSecurityW(
            utf16Ptr(path), DACL_SECURITY_INFORMATION | PROTECTED_DACL_SECURITY_INFORMATION, &s.descriptor))
        return describeFailure("protect", path, GetLastError());
    return {};
}

namespace {
// Gives the entry that e holds the DACL of `closed`, on that very handle: exact, whatever a name leads to
// by now, and passed down to nothing (each entry is reached by the walk itself). SetKernelObjectSecurity
// is kept under Wine too (its mode bits), where SetSecurityInfo on a handle is not. Then read back on the
// same handle: what counts is what the entry now lets other accounts do.
std::string closeOpened(Opened& e, const std::string& path, PSECURITY_DESCRIPTOR closed, PSID user) {
    const SECURITY_INFORMATION what = DACL_SECURITY_INFORMATION | PROTECTED_DACL_SECURITY_INFORMATION;
    if (!w32::SetKernelObjectSecurity(e.h.get(), what, closed)) {
        // The descriptor itself says the DACL is protected, for a system that takes no such flag here.
        if (GetLastError() != ERROR_INVALID_PARAMETER ||
            !w32::SetKernelObjectSecurity(e.h.get(), DACL_SECURITY_INFORMATION, closed))
            return describeFailure("protect", path, GetLastError());
    }
    Descriptor now;
    if (w32::GetSecurityInfo(e.h.get(), SE_FILE_OBJECT,
                             OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION, nullptr, nullptr,
                             nullptr, nullptr, now.out()) != ERROR_SUCCESS ||
        !now)
        return "无法读取 " + path + " 的权限。";
    if (othersOwn(now.get(), user)) return path + " 属于其他账户，该账户仍可以更改它。";
    if (!verdict(now.get(), user, Standing::itself, path).empty())
        return "设置权限后，其他账户仍可以更改 " + path + "。";
    return {};
}

// Closes the entry at path, which must lie at `at`, and, when it is a folder of its own, everything in it:
// the folder first, so that nothing new is put in it while its entries are closed.
std::string closeAt(const std::string& path, const std::string& at, bool folder, PSECURITY_DESCRIPTOR closed,
                    PSID user) {
    Opened e;
    if (DWORD err = openEntry(path, at, folder, e, READ_CONTROL | WRITE_DAC | FILE_READ_ATTRIBUTES, false))
        return describeFailure("protect", path, err);
    if (e.reparse || e.elsewhere) return path + " 是一个链接，指向别处。";
    if (std::string err = closeOpened(e, path, closed, user); !err.empty()) return err;
    if (!(e.attrs & FILE_ATTRIBUTE_DIRECTORY)) return {};
    const std::string real = finalPath(e.h.get());
    std::vector<Entry> entries;
    if (real.empty() || !listHandle(e.h.get(), entries))
        return describeFailure("protect", path, GetLastError());
    for (const Entry& x : entries)
        if (std::string err = closeAt(joinPath({path, x.name}), joinPath({real, x.name}),
                                      x.attrs & FILE_ATTRIBUTE_DIRECTORY, closed, user);
            !err.empty())
            return err;
    return {};
}
} // namespace

std::string closeTree(const std::string& path, PSECURITY_DESCRIPTOR closed) {
    OurUser user;
    if (DWORD e = user.read()) return describeFailure("protect", path, e);
    const std::string p = normalizePath(path), at = placeOf(p);
    if (at.empty()) return describeFailure("protect", path, ERROR_PATH_NOT_FOUND);
    return closeAt(p, at, true, closed, user.sid);
}

std::string closeHeld(const std::string& path, HandleHolder& h, std::vector<std::string>& names) {
    ClosedSecurity s;
    if (std::string err = closedSecurity(s, path); !err.empty()) return err;
    OurUser user;
    if (DWORD e = user.read()) return describeFailure("protect", path, e);
    const std::string p = normalizePath(path), at = placeOf(p);
    if (at.empty()) return describeFailure("open", path, ERROR_PATH_NOT_FOUND);
    // Listing access with no delete sharing is what keeps a folder from being renamed (attribute access
    // alone does not); a handle someone already holds with delete access makes this open fail.
    Opened e;
    if (DWORD err = openEntry(p, at, true, e, READ_CONTROL | WRITE_DAC | FILE_READ_ATTRIBUTES, false)) {
        if (err == ERROR_SHARING_VIOLATION)
            return "文件夹 " + path + " 正被其他程序打开，它可以随时重命名或删除这个文件夹。";
        return describeFailure("open", path, err);
    }
    if (e.reparse || e.elsewhere || !(e.attrs & FILE_ATTRIBUTE_DIRECTORY)) return linkSentence(path);
    if (std::string err = closeOpened(e, path, &s.descriptor, user.sid); !err.empty()) return err;
    FolderHold listed;
    listed.h.reset(e.h.release());
    const bool ok = listHeld(listed, names);
    h.reset(listed.h.release());
    if (!ok) return describeFailure("read", path, GetLastError());
    return {};
}

bool ownedByUserOrAdminsAt(const std::string& path) {
    Descriptor d;
    return readFolder(path, d) == Found::read && ownedByUserOrAdmins(d.get());
}

namespace {
// The folders above p (the folder itself left out), up to and with its root; empty without a root.
std::vector<std::string> foldersAbove(const std::string& p) {
    std::vector<std::string> out;
    const std::string root = rootOf(p);
    if (root.empty() || p.size() <= root.size()) return out;
    for (std::string up = dirOf(p);; up = dirOf(up)) {
        if (up.size() <= root.size()) {
            out.push_back(root);
            return out;
        }
        out.push_back(up);
    }
}

// The final path of the deepest folder at or above p that exists, with whether that is p itself; empty
// when none can be opened or the system will not say.
std::string deepestReal(const std::string& p, bool& itself) {
    itself = true;
    for (std::string at = p;;) {
        HandleHolder h(CreateFileW(utf16Ptr(at), FILE_READ_ATTRIBUTES,
                                   FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                   OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
        if (h.get() != INVALID_HANDLE_VALUE) return finalPath(h.get());
        if (!missing(GetLastError())) return {};
        const std::string up = dirOf(at);
        if (up.empty() || up == at) return {};
        at = up;
        itself = false;
    }
}
} // namespace

FolderCheck checkFolder(const std::string& folder) {
    FolderCheck c;
    std::string p = fullPath(folder);
    if (p.empty()) p = normalizePath(folder);
    OurUser user;
    user.read();

    Descriptor self;
    switch (readFolder(p, self)) {
    case Found::missing:
        // A link to nothing is a name another account could point anywhere.
        if (isFolderLink(p)) c.refused = linkSentence(folder);
        break;
    case Found::unreadable: c.refused = isFolderLink(p) ? linkSentence(folder) : unreadable(folder); break;
    case Found::read:
        if (isFolderLink(p)) {
            c.refused = linkSentence(folder);
        } else if (!ownerOf(self.get()) && !hasDacl(self.get())) {
            // A drive without permissions (FAT32, exFAT): nothing there can be closed, whoever made it,
            // and the drive is what is open, as for the folders above: the user's choice.
            c.above = verdict(self.get(), user.sid, Standing::above, folder);
            return c;
        } else if (othersOwn(self.get(), user.sid)) {
            c.refused = "文件夹 " + folder + " 属于其他账户。";
        } else if (std::string v = verdict(self.get(), user.sid, Standing::itself, folder); !v.empty()) {
            if (ownedByUserOrAdmins(self.get()))
                c.open = v;
            else
                c.refused = v;
        }
        break;
    }
    if (!c.refused.empty()) return c;

    // The folders above where the name leads (a moved folder's link above is judged by its target's
    // folders), then those the name passes through, each once.
    bool itself = true;
    const std::string real = deepestReal(p, itself);
    std::vector<std::string> above;
    if (!real.empty()) {
        if (!itself) above.push_back(real);
        for (const std::string& up : foldersAbove(real)) above.push_back(up);
    }
    for (const std::string& up : foldersAbove(p)) {
        bool seen = false;
        for (const std::string& a : above) seen = seen || foldEqual(a, up);
        if (!seen) above.push_back(up);
    }
    for (const std::string& here : above) {
        const bool isRoot = here.size() <= rootOf(here).size();
        Descriptor d;
        switch (readFolder(here, d)) {
        case Found::missing: break;
        case Found::unreadable: c.above = unreadable(here); return c;
        case Found::read:
            if (std::string v = verdict(d.get(), user.sid, isRoot ? Standing::root : Standing::above, here);
                !v.empty()) {
                c.above = v;
                return c;
            }
            break;
        }
    }
    return c;
}

std::string othersCanChange(const std::string& folder, bool ownDacl) {
    FolderCheck c = checkFolder(folder);
    if (!c.refused.empty()) return c.refused;
    if (ownDacl && !c.open.empty()) return c.open;
    return c.above;
}
