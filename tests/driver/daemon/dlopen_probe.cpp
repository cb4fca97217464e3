// Loads the library named by its argument, as a program loads a plugin: exits 0 when
// it loaded, 2 when it did not (the guard refused its open), 1 on a wrong call.
#include <cstdio>
#include <dlfcn.h>

int main(int argc, char** argv)
{
    if (argc != 2)
        return 1;
    void* library = ::dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr) {
        std::fprintf(stderr, "dlopen_probe: %s\n", ::dlerror());
        return 2;
    }
    ::dlclose(library);
    return 0;
}
