// KITE Manager: puts purchased subscription days onto KITE timing transponders.
#include "app/KiteManagerApp.h"

int main(int argc, char** argv)
{
    CKiteManagerApp app(argc, argv);
    return app.InitInstance();
}
