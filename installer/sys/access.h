// Who else can change a folder, and folders and files made closed to them. "Another account" is any
// account but our token's user, SYSTEM, Administrators and TrustedInstaller.
#pragma once
#include <windows.h>

#include <string>
#include <vector>

// A protected DACL (nothing inherited from above) granting full control, inherited by files and
// subfolders, to our token's user, SYSTEM and Administrators; as SECURITY_ATTRIBUTES for CreateDirectoryW
// and CreateFileW. Not copied: the descriptor points into acl.
struct ClosedSecurity {
    SECURITY_ATTRIBUTES attributes{};
    SECURITY_DESCRIPTOR descriptor{};
    std::vector<DWORD> acl; // DWORD-aligned, as an ACL must be
    ClosedSecurity() = default;
    ClosedSecurity(const ClosedSecurity&) = delete;
    ClosedSecurity& operator=(const ClosedSecurity&) = delete;
};
// Fills s; returns the failure description (naming path) when the token or the DACL cannot be had.
std::string closedSecurity(ClosedSecurity& s, const std::string& path);
// Gives the existing folder at path that DACL in place of what it has or inherits.
std::string closeFolder(const std::string& path);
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

// Whether another account can change what is at folder: empty, or one sentence naming the folder (itself
// or one above it) and why. An existing folder is refused as a link or junction, owned by another
// account, or open to other accounts (ownDacl false leaves its DACL out, for a folder about to be
// closed); a folder above it, and the root, by what they let others do (Standing). A folder whose
// permissions cannot be read, or that has none (FAT32, exFAT), is open to everyone. Folders that do not
// exist yet are passed over: what we make is closed.
std::string othersCanChange(const std::string& folder, bool ownDacl = true);
// Whether the existing folder at path is owned by our token's user or Administrators (read on a handle).
bool ownedByUserOrAdminsAt(const std::string& path);
