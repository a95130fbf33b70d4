# cmake -DEXE=... -DDIR=... -DVERSION=... -P release.cmake: copies the installer to
# DIR/MeterlynSetup-VERSION.exe and writes its SHA-256 sum beside it as sha256sum prints it (so
# `sha256sum -c` checks it in DIR). Earlier releases in DIR go first; each file is written under a
# temporary name and renamed, so a file with the release's name is always whole.
file(MAKE_DIRECTORY ${DIR})
file(GLOB earlier ${DIR}/MeterlynSetup-*)
if(earlier)
    file(REMOVE ${earlier})
endif()
set(name MeterlynSetup-${VERSION}.exe)
file(COPY_FILE ${EXE} ${DIR}/${name}.part)
file(SHA256 ${DIR}/${name}.part sum)
file(RENAME ${DIR}/${name}.part ${DIR}/${name})
file(WRITE ${DIR}/${name}.sha256.part "${sum}  ${name}\n")
file(RENAME ${DIR}/${name}.sha256.part ${DIR}/${name}.sha256)
message(STATUS "Release: ${DIR}/${name} (SHA-256 ${sum})")
