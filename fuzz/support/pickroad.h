#pragma once
// For the targets with several roads: the input's first byte picks the road,
// the rest is what that road reads.
#include <QByteArray>
#include <cstddef>
#include <cstdint>
#include <initializer_list>

namespace fuzzsupport {

using Road = void (*)(const QByteArray &bytes);

inline int runPickedRoad(const uint8_t *data, size_t size, std::initializer_list<Road> roads)
{
    if (size < 1 || size > 65536)
        return 0;
    const QByteArray bytes(reinterpret_cast<const char *>(data) + 1, int(size - 1));
    roads.begin()[data[0] % roads.size()](bytes);
    return 0;
}

} // namespace fuzzsupport
