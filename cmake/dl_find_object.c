/* The lookup libgcc's unwinder makes for every frame an exception passes
   through: the unwind table of the object holding an address.  GCC 12's
   libgcc, built against glibc 2.36, asks glibc's _dl_find_object, which
   glibc has only since 2.35; a binary that links libgcc statically would
   then load on no older system.  The linker's --wrap=_dl_find_object sends
   the unwinder here, to the search it made before: dl_iterate_phdr, in
   every glibc. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <link.h>
#include <stddef.h>
#include <stdint.h>

struct search {
    uintptr_t address;
    struct dl_find_object* found;
};

/* The object whose loaded segments hold the address: their extent, and its
   PT_GNU_EH_FRAME segment, the table the unwinder reads.  The unwinder reads
   nothing else; dl_iterate_phdr gives no link map. */
static int visit(struct dl_phdr_info* info, size_t size, void* data) {
    (void)size;
    struct search* s = data;
    uintptr_t start = UINTPTR_MAX, end = 0;
    void* eh_frame = NULL;
    int holds = 0;
    for (size_t i = 0; i < info->dlpi_phnum; ++i) {
        const ElfW(Phdr)* segment = &info->dlpi_phdr[i];
        const uintptr_t begin = info->dlpi_addr + segment->p_vaddr;
        if (segment->p_type == PT_LOAD) {
            if (begin < start) start = begin;
            if (begin + segment->p_memsz > end) end = begin + segment->p_memsz;
            if (s->address >= begin && s->address < begin + segment->p_memsz) holds = 1;
        } else if (segment->p_type == PT_GNU_EH_FRAME) {
            eh_frame = (void*)begin;
        }
    }
    if (!holds) return 0;
    s->found->dlfo_flags = 0;
    s->found->dlfo_map_start = (void*)start;
    s->found->dlfo_map_end = (void*)end;
    s->found->dlfo_link_map = NULL;
    s->found->dlfo_eh_frame = eh_frame;
    return 1;
}

__attribute__((visibility("hidden"))) int __wrap__dl_find_object(void* address, struct dl_find_object* found) {
    struct search s = {(uintptr_t)address, found};
    return dl_iterate_phdr(visit, &s) ? 0 : -1;
}
