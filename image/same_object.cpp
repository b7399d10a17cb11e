// Second handles on an open object file.
#include "image/same_object.h"

#include <sys/stat.h>

#include "dsp/veltro_elf.h"
#include "image/bfd_diagnostics.h"

namespace sextant {

namespace {

// Device and inode identify the file; size and modification time to the nanosecond catch a file
// rewritten in place.
bool same_file(const struct stat &a, const struct stat &b) {
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino && a.st_size == b.st_size &&
           a.st_mtim.tv_sec == b.st_mtim.tv_sec && a.st_mtim.tv_nsec == b.st_mtim.tv_nsec;
}

} // namespace

bfd *open_same_object(bfd *abfd) {
    // An archive member or an in-memory handle has no path of its own to open again.
    if (abfd == nullptr || abfd->my_archive != nullptr || (abfd->flags & BFD_IN_MEMORY))
        return nullptr;
    struct stat was;
    // Taken before reopening, so the check below compares against the file that was already open.
    if (bfd_stat(abfd, &was) != 0)
        return nullptr;
    bfd *next = bfd_openr(bfd_get_filename(abfd), abfd->xvec->name);
    if (next == nullptr)
        return nullptr;
    // Never let the system BFD try compiler plugins on the file.
    next->plugin_format = bfd_plugin_no;
    struct stat now;
    // Any mismatch in format, target vector, identity or section count closes the new handle and
    // gives nullptr.
    if (!bfd_check_format_routed(next, bfd_object) || next->xvec != abfd->xvec ||
        bfd_stat(next, &now) != 0 || !same_file(was, now) ||
        bfd_count_sections(next) != bfd_count_sections(abfd)) {
        close_same_object(next);
        return nullptr;
    }
    return next;
}

void close_same_object(bfd *handle) {
    if (handle == nullptr)
        return;
    // Drops the ELF layer's per-handle state before BFD closes the handle.
    veltro_release(handle);
    bfd_close(handle);
}

} // namespace sextant
