// A library for dlopen_probe to load: nothing but one function.
extern "C" int vz_test_plugin_answer()
{
    return 42;
}
