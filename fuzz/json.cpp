// JSON texts come from the processor's store pages, default files beside the
// program and the vital documents. Whatever the reader accepts, the writer's
// text of it must read back to the same value.
#include "hintent.h"

#include <json/json.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

#pragma GCC diagnostic ignored "-Wdeprecated-declarations"

static Json::Value parsed(const QString &text)
{
    Json::Value value;
    const QByteArray utf8 = text.toUtf8();
    if (!Json::Reader().parse(utf8.constData(), utf8.constData() + utf8.size(), value, false))
        std::abort(); // the writer produced text that does not parse
    return value;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size > 65536)
        return 0;
    const QString text = QString::fromUtf8(reinterpret_cast<const char *>(data), int(size));
    HSharedPtr record;
    try {
        record = CHIntent::fromJSONString(text);
    } catch (const std::runtime_error &e) {
        if (std::strcmp(e.what(), "Type is not convertible to string") != 0)
            std::abort();
        return 0;
    }
    if (!record)
        return 0;
    const QString written = record->toJSONString();
    // The writer's own text never holds a number array, so reading it cannot throw.
    const HSharedPtr again = CHIntent::fromJSONString(written);
    if (!again) {
        if (written != QLatin1String("{}"))
            std::abort();
        return 0;
    }
    if (!(parsed(again->toJSONString()) == parsed(written)))
        std::abort();
    return 0;
}
