// The installer's check of its own file, before it writes anything. The build records the file's length
// and a CRC-32 of its bytes in the file itself (tools/seal-installer.py); a download cut short, a flipped
// bit on a disk or a copy gone wrong no longer matches them.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

#include "sys/files.h"
#include "sys/holders.h"

extern const char damagedInstallerText[];
// zlib's CRC-32 of data, continuing from crc (0 to start).
uint32_t crc32(uint32_t crc, const unsigned char* data, size_t size);
// Whether an installer file's bytes match what the build recorded in them. Left out are the record
// itself and what Authenticode signing changes: the header checksum, the certificate table's directory
// entry and the table itself, which a signature appends at the recorded length.
bool imageIntact(const unsigned char* data, size_t size);
// Whether an installer file's head (its first bytes, up to its section table) belongs to the same build
// as the image whose mapped header is `ours`: the same 16-byte record, and a .payload section of exactly
// the size of ours. Another build's installer, intact in itself, is not our file.
bool sealedAsOurs(const unsigned char* head, size_t headSize, const unsigned char* ours);
// Checks the installer file through `file` in pieces, keeping nothing of it: empty when intact,
// damagedInstallerText when damaged, or the failure to read it ("无法读取安装程序自身：" and its
// description). When `file` is not open, it is opened on path first, and then only a file sealedAsOurs
// (the running image's header) counts as intact. After a failed read the handle is closed: what it was
// opened on may be gone for good (a medium that dropped), and the next check opens the file by name.
std::string checkFile(HandleHolder& file, const std::string& path);
// Opens our own file (path: exePath) at start-up, so that every later read of it reads the file that was
// started, whatever is put at its name meanwhile. Failing that, the check opens it by name.
void openSelf(const std::string& path);
// Starts the check of our own file on a thread of its own, once per process (the wizard: at its first
// paint). A damaged file is announced to the wizard window with wmAppDamaged as soon as it is known.
void startSelfCheck();
// The verdict on our own file, waited for; checks on this thread when no check was started, and reads
// again when the last read failed. Damage is final.
std::string awaitSelfCheck();
// Once awaitSelfCheck said intact: one pass over our own file, in pieces, through the handle the check
// read, that appends every byte to `whole` and the application's bytes (our .payload section, as many
// bytes as this build carries) to `application`, in file order, and computes the check over every byte
// it reads. Empty only when the bytes are those the check found intact, sealed as it found them; else
// damagedInstallerText (damage, final: the caller moves nothing), the failure to read (the handle is
// closed, as after a failed check, and the next wait checks anew), or the first write failure, which
// ends the pass and names in `failed` the file it came from (null for every other failure).
std::string copySelf(size_t applicationSize, PartialFile& whole, PartialFile& application,
                     const PartialFile*& failed);
// The size of our own file as the last check found it (once awaitSelfCheck said intact).
unsigned long long selfFileSize();
// Whether the verdict is in and says damaged; does not wait.
bool selfDamaged();
// Test hooks: how many threads wait for the verdict now; and forgetting the verdict and the file, so
// that the next start or wait checks anew (only while no check runs).
int selfCheckWaiters();
void forgetSelfCheck();
