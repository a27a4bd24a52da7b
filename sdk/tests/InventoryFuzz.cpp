// What the inventory service and the tunnel's control channel send: the
// inventory document, a location answer, control frames.
#include "sdk/linux/engine/TunnelControl.h"
#include "sdk/linux/inventory/InventoryDocument.h"

#include <QJsonDocument>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    const QByteArray bytes(reinterpret_cast<const char *>(data), int(size));
    (void)vorlan::sdk::parseInventory(bytes);
    (void)vorlan::sdk::locationFromJson(QJsonDocument::fromJson(bytes).object());
    vorlan::sdk::tunnelcontrol::FrameDecoder decoder;
    decoder.feed(bytes);
    QJsonObject message;
    for (int i = 0;
         i < 64 && decoder.next(&message) == vorlan::sdk::tunnelcontrol::FrameDecoder::Status::Frame; ++i) {
    }
    return 0;
}
