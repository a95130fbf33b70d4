// Who else can change a folder, and folders and files made closed to them. "Another account" is any
// account but our token's user, SYSTEM, Administrators and TrustedInstaller.
#pragma once
#include "sys/holders.h"

#include <windows.h>

#include <string>
#include <vector>

// A protected DACL (nothing inherited from above), inherited by files and subfolders, granting full
// control to SYSTEM and Administrators, and to our token's user full control too, except where the user's
// ordinary rights (not elevated) do not let them make a folder in the folder above (userMayMakeFolderIn):
// there, as in Program Files, the user may read and run only. As SECURITY_ATTRIBUTES for CreateDirectoryW
// and CreateFileW. Not copied: the descriptor points into acl.
struct ClosedSecurity {
    SECURITY_ATTRIBUTES attributes{};
    SECURITY_DESCRIPTOR descriptor{};
    std::vector<DWORD> acl; // DWORD-aligned, as an ACL must be
    ClosedSecurity() = default;
    ClosedSecurity(const ClosedSecurity&) = delete;
    ClosedSecurity& operator=(const ClosedSecurity&) = delete;
};
// Fills s with the DACL for what is (or is to be) at path, a folder or a file, judged by the folder above
// it; returns the failure description (naming path) when the token or the DACL cannot be had.
std::string closedSecurity(ClosedSecurity& s, const std::string& path);
// Whether the user's ordinary rights let them make a folder in the deepest existing folder at or above
// folder: its DACL weighed for FILE_ADD_SUBDIRECTORY against our token, or, when we run elevated, against
// the limited token linked to it. Where the permissions cannot be read or weighed: true.
bool userMayMakeFolderIn(const std::string& folder);
// Gives the existing folder at path that DACL in place of what it has or inherits.
std::string closeFolder(const std::string& path);
// Opens the existing folder at path and holds it in h, without delete sharing, so that no one renames or
// replaces it while h is held (and one who already holds it with delete access makes this fail); gives it
// the closed DACL through that handle, then reads back through it that it is closed and where it should
// be (no link), and lists what it holds into names. The failure is a sentence naming path, or a failure
// description.
std::string closeHeld(const std::string& path, HandleHolder& h, std::vector<std::string>& names);
// Gives the folder at path and every entry in it, ours and anyone else's, the DACL of `closed` (a
// closedSecurity descriptor, or any other), entry by entry, each on a handle opened when it is reached
// (tree.h's walk: no delete sharing, never through a link) and read back on that handle. Stops at the
// first entry that is a link or junction, cannot be given the DACL, or still lets another account change
// it afterwards (one it belongs to, say), and returns a sentence naming it and why; empty when all are
// closed.
std::string closeTree(const std::string& path, PSECURITY_DESCRIPTOR closed);

// Where a folder stands to the one we install into: the folder itself, a folder above it, or the
// drive's root (or a share's).
enum class Standing { itself, above, root };
// The rights of other accounts that make a folder unsafe where it stands:
// - itself: adding files or folders to it (FILE_ADD_FILE, FILE_ADD_SUBDIRECTORY), deleting or replacing
//   what it holds (FILE_DELETE_CHILD), deleting or renaming it (DELETE), or changing its permissions or
//   owner (WRITE_DAC, WRITE_OWNER);
// - above: deleting or renaming it or what it holds (DELETE, FILE_DELETE_CHILD), WRITE_DAC, WRITE_OWNER;
// - root: deleting or renaming what it holds (FILE_DELETE_CHILD) alone: every account may make folders
//   at a drive's root.
// Attributes and extended attributes (FILE_WRITE_ATTRIBUTES, FILE_WRITE_EA) change neither what runs nor
// where it is found, and reading changes nothing.
ACCESS_MASK unsafeRights(Standing where);
// Whether sd's owner is another account.
bool ownedByOthers(PSECURITY_DESCRIPTOR sd);
// Whether sd's owner is our token's user or Administrators.
bool ownedByUserOrAdmins(PSECURITY_DESCRIPTOR sd);
// The verdict on a folder with descriptor sd where it stands (unsafeRights): empty, or one sentence naming
// folder and saying what other accounts may do to it. It weighs what other accounts may do by sd (owner and
// DACL), generic rights mapped as for files: the union of the rights that allowing entries give them, for
// the folder itself (entries only inherited by what it holds left out). An owner of another account
// counts as WRITE_DAC (an owner may always change the permissions); CREATOR OWNER and OWNER RIGHTS stand
// for the owner. No DACL at all grants everything to everyone. Denying entries are not weighed: what they
// take away from one account another may still have.
std::string othersMay(PSECURITY_DESCRIPTOR sd, Standing where, const std::string& folder);

// What other accounts can do to the install folder at folder, as sentences naming the folder concerned
// (empty where nothing is found):
// - refused: it is a link or junction, it belongs to another account, its permissions cannot be read, or it
//   is open to other accounts (Standing::itself) and owned by neither the user nor Administrators;
// - open: it is open to other accounts, owned by the user or Administrators (one to close, when it holds
//   nothing of anyone else's);
// - above: a folder above it, or the root, lets other accounts rename it or put another in its place
//   (Standing::above, Standing::root), or has no permissions (FAT32, exFAT) or none that can be read; and
//   the folder itself on a drive without permissions (no owner, no DACL), which nothing can close.
// The folders above are those of the path the name leads to: the final path of the deepest folder that
// exists, up to its root, and also those the name passes through. Folders that do not exist yet are
// passed over: what we make is closed.
struct FolderCheck {
    std::string refused, open, above;
};
FolderCheck checkFolder(const std::string& folder);
// The first of checkFolder's sentences: refused, then open (unless ownDacl is false: a folder about to be
// closed), then above.
std::string othersCanChange(const std::string& folder, bool ownDacl = true);
// Whether the existing folder at path is owned by our token's user or Administrators (read on a handle).
bool ownedByUserOrAdminsAt(const std::string& path);
