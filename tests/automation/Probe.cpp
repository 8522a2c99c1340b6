// SPDX-License-Identifier: MIT
// automation_probe PROGID VALUE: creates PROGID and prints Square(VALUE), or the failure.
#include <cstdio>
#include <cstdlib>

#include "platform/automation/Client.h"

int main(int argc, char** argv)
{
    if (argc != 3) return 2;
    try {
        automation::Object object = automation::Object::create(argv[1]);
        std::printf("%s\n", object.call("Square", {automation::Variant::real(std::atof(argv[2]))})
                                .toText()
                                .c_str());
        return 0;
    } catch (const automation::Error& e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }
}
