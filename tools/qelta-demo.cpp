// Shows what the suite can do so far.
#include <cstdio>

int main(int, char **)
{
    std::printf("Qelta 360: the core library builds; the viewer and tools are not built yet.\n");
    return 0;
}
