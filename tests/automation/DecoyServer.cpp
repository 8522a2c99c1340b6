// SPDX-License-Identifier: MIT
// Same file name as the test server, no entry points: loading it leaves a marker file at
// $DECOY_MARKER, which a test checks never appears.
#include <cstdio>
#include <cstdlib>

[[gnu::constructor]] static void markLoaded()
{
    if (const char* marker = std::getenv("DECOY_MARKER")) {
        if (std::FILE* f = std::fopen(marker, "w")) {
            std::fputs("decoy loaded\n", f);
            std::fclose(f);
        }
    }
}
