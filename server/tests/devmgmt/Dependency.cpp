// A library that the missing-dependency stand-in needs and that is never beside it.
extern "C" int zelkDevMgmtDependency()
{
    return 1;
}
