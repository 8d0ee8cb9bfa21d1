#ifndef HOSTILEFIXTURES_H
#define HOSTILEFIXTURES_H

#include <QByteArray>
#include <sys/resource.h>

// A zlib stream (as save() stores entries) of count zero bytes, made piecewise
// so that the test never holds the zeros themselves.
QByteArray compressedZeros(qint64 count);

// Lowers this process's address-space limit to what it maps now plus
// headroom, and puts the old limit back when it goes. Under AddressSanitizer,
// whose shadow memory needs terabytes of address space, it does nothing and
// active() is false.
class AddressSpaceLimit
{
public:
    explicit AddressSpaceLimit(qint64 headroom);
    ~AddressSpaceLimit();
    AddressSpaceLimit(const AddressSpaceLimit &) = delete;
    AddressSpaceLimit &operator=(const AddressSpaceLimit &) = delete;

    bool active() const { return m_active; }

private:
    rlimit m_previous {};
    bool m_active = false;
};

#endif
