#include "platform/graphics/picture_field.h"

#include <string>

#include "platform/graphics/graphic_header.h"
#include "platform/rtl/exceptions.h"

namespace graphics {

namespace {

std::string classNameOf(const midas::TField& field) {
    return std::string("T") + midas::FieldTypeName(field.DataType()) + "Field";
}

}  // namespace

void AssignBitmapToField(midas::TField& field, const TBitmap& bitmap) {
    auto* blob = dynamic_cast<midas::TBlobField*>(&field);
    if (blob == nullptr) {
        throw rtl::EConvertError("Cannot assign a TBitmap to a " + classNameOf(field));
    }
    const bool headed = blob->DataType() == midas::ftGraphic && blob->GraphicHeader;
    const std::size_t offset = headed ? kGraphicHeaderSize : 0;
    const std::size_t pictureSize = bitmap.SerialFormSize();
    std::shared_ptr<char[]> buffer = wire::SharedBytes::allocate(offset + pictureSize);
    auto* out = reinterpret_cast<std::uint8_t*>(buffer.get());
    if (headed) WriteGraphicHeader(pictureSize, out);
    bitmap.WriteSerialForm(out + offset);
    const char* data = buffer.get();
    blob->SetAsBytes(wire::SharedBytes(std::move(buffer), data, offset + pictureSize));
}

void AssignFieldToBitmap(TBitmap& bitmap, const midas::TField& field) {
    const auto* blob = dynamic_cast<const midas::TBlobField*>(&field);
    if (blob == nullptr) {
        throw rtl::EConvertError("Cannot assign a " + classNameOf(field) + " to a TBitmap");
    }
    const wire::SharedBytes content = blob->AsBytes();
    if (StartsWithGraphicHeader(content.view())) {
        bitmap.LoadFromBytes(
            content.slice(kGraphicHeaderSize, content.size() - kGraphicHeaderSize));
    } else {
        bitmap.LoadFromBytes(content);
    }
}

}  // namespace graphics
