// quillon [NAME | --register | --unregister]: plays a recording or a broadcast in a window.
#include "viewer/Quillon.h"

int main(int argc, char **argv)
{
    CQuillon app;
    int code = AfxWinMain(app, argc, argv);
    return code != 0 ? code : app.m_nExitCode;
}
