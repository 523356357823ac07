// The constants, sizes and offsets of a PKCS#11 header, as a C compiler sees them.
#pragma once

struct HeaderFact {
    const char* name;  // null ends the table
    unsigned long value;
};
