// SPDX-License-Identifier: MIT
// brelvon-tango INSTANCE [Tango options]: one stage controller served as Tango devices.
//   brelvon-tango lab -nodb -ORBendPoint giop:tcp:127.0.0.1:45450
// serves brelvon/lab/xy, brelvon/lab/x and brelvon/lab/y on COM1 with "9600,o,7,1"; with a
// database (TANGO_HOST), the devices and their Port and Settings properties come from there.
#include <tango.h>

#include <iostream>

#include "tango/AxisDeviceClass.h"
#include "tango/XYDeviceClass.h"

// Tango asks the server for its classes here; the xy device comes first, so that it connects
// the controller before the axes attach to it.
void Tango::DServer::class_factory()
{
    add_class(XYDeviceClass::init("BrelvonXY"));
    add_class(AxisDeviceClass::init("BrelvonAxis"));
}

int main(int argc, char* argv[])
{
    try {
        Tango::Util* util = Tango::Util::init(argc, argv);
        util->server_init(false);
        std::cout << "Ready to accept request" << std::endl;
        util->server_run();
    } catch (const std::bad_alloc&) {
        std::cerr << "brelvon-tango: out of memory" << std::endl;
        return 1;
    } catch (const CORBA::Exception& error) {
        Tango::Except::print_exception(error);
        return 1;
    }
    Tango::Util::instance()->server_cleanup();
    return 0;
}
