# Debian's hardening, as dpkg-buildflags gives it with hardening=+all on amd64, for
# every program and library of the suite (hardening-check passes on each ELF file):
# stack protector, format checks, fortified libc calls where optimising, full RELRO
# with immediate binding, and position-independent executables; and stack-clash
# protection, which Debian's later releases add to that list.
include(CheckPIESupported)
check_pie_supported()
set(CMAKE_POSITION_INDEPENDENT_CODE ON)
add_compile_options(-fstack-protector-strong -fstack-clash-protection -Wformat -Werror=format-security)
# _FORTIFY_SOURCE needs optimisation; a Debug build would only warn about it.
add_compile_definitions($<$<NOT:$<CONFIG:Debug>>:_FORTIFY_SOURCE=2>)
add_link_options(-Wl,-z,relro -Wl,-z,now)
