#pragma once
// A picture in a blob field of a client dataset: what assigning a bitmap to the field writes,
// and what assigning the field to a bitmap reads.
//
// Writing gives the field new content: the graphic header (graphic_header.h) when the field
// is of kind ftGraphic with GraphicHeader on, then the bitmap's serial form, built once in
// the buffer the field keeps. Reading skips a header recognised by content, whatever the
// field's kind, and reads the rest as TBitmap::LoadFromBytes does, sharing the field's bytes
// where it can: empty content (a null field, or no record at all) gives an empty bitmap.
//
// Failures: those of writing a field (midas/fields.h: not inserting or editing, read-only)
// and of reading a bitmap (bitmap.h); rtl::EConvertError "Cannot assign a TBitmap to a
// TIntegerField" (or "... a TIntegerField to a TBitmap") for a field that holds no blob.
//
// Threading: the dataset's thread.

#include <string>

#include "platform/graphics/bitmap.h"
#include "platform/midas/fields.h"

namespace graphics {

void AssignBitmapToField(midas::TField& field, const TBitmap& bitmap);
void AssignFieldToBitmap(TBitmap& bitmap, const midas::TField& field);

// Writes the field's picture to an image file of the format its name asks for: a name ending
// in ".bmp" (any case) gets the stored serial form exactly, without a graphic header; any
// other ending the picture encoded by SaveToImageFile (image_file.h). The file is written
// whole or not at all. Fails as reading a bitmap fails, for an empty field with "Bitmap image
// is empty", and as SaveToImageFile fails (rtl::EFCreateError "Cannot create file "%s"" when
// the .bmp cannot be written).
void SaveFieldToImageFile(const midas::TBlobField& field, const std::string& fileName);

}  // namespace graphics
