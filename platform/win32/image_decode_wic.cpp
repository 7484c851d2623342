// image_decode_wic.cpp — DecodeImage of the Windows build, through the
// Windows Imaging Component: every format the system has a decoder for (PNG,
// JPEG, BMP, GIF, TIFF, ICO, ... ; the first frame of an animation), told
// apart by the data, converted to 32-bit B, G, R, A with straight alpha, the
// layout of the Linux decoders.
//
// COM is initialised for the duration of one call and released again, so
// the host's thread is left as it was found; a thread the host has already
// set up for COM in another mode is used as it is. The same limits hold as
// on Linux: the size is checked from the first frame's header before any
// pixel memory is taken, and for PNG, JPEG, BMP and GIF from the file's own
// header before any decoder sees it (image_header.h).
#include <windows.h>
#include <wincodec.h>

#include <cstring>

#include "d3dx9/image_decode.h"
#include "image_header.h"

namespace d3dx9_image {

namespace {

// Holds one reference on a COM object and gives it back on leaving scope.
template <typename T>
class ComRef {
 public:
  ComRef() = default;
  ComRef(const ComRef&) = delete;
  ComRef& operator=(const ComRef&) = delete;
  ~ComRef() {
    if (object_ != nullptr) object_->Release();
  }
  T* get() const { return object_; }
  T** put() { return &object_; }
  T* operator->() const { return object_; }

 private:
  T* object_ = nullptr;
};

// CoInitializeEx for one call. Only a call that did initialise (S_OK, or
// S_FALSE when the thread already was in this mode) is balanced by
// CoUninitialize; RPC_E_CHANGED_MODE means COM is ready in the host's mode.
class ComScope {
 public:
  ComScope() : result_(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE)) {}
  ComScope(const ComScope&) = delete;
  ComScope& operator=(const ComScope&) = delete;
  ~ComScope() {
    if (SUCCEEDED(result_)) CoUninitialize();
  }
  bool usable() const { return SUCCEEDED(result_) || result_ == RPC_E_CHANGED_MODE; }

 private:
  HRESULT result_;
};

DecodeStatus Failure(HRESULT result) {
  return result == E_OUTOFMEMORY ? DecodeStatus::kOutOfMemory : DecodeStatus::kInvalidData;
}

DecodeStatus DecodeWithFactory(IWICImagingFactory* factory, const uint8_t* data, size_t size, DecodedImage* out) {
  ComRef<IWICStream> stream;
  HRESULT result = factory->CreateStream(stream.put());
  if (FAILED(result)) return Failure(result);
  // A stream over memory is only read by the decoders: the pointer is not
  // written through, whatever its type says.
  result = stream->InitializeFromMemory(const_cast<BYTE*>(data), static_cast<DWORD>(size));
  if (FAILED(result)) return Failure(result);

  ComRef<IWICBitmapDecoder> decoder;
  result = factory->CreateDecoderFromStream(stream.get(), nullptr, WICDecodeMetadataCacheOnDemand, decoder.put());
  if (FAILED(result)) return Failure(result);
  ComRef<IWICBitmapFrameDecode> frame;
  result = decoder->GetFrame(0, frame.put());
  if (FAILED(result)) return Failure(result);

  UINT width = 0;
  UINT height = 0;
  result = frame->GetSize(&width, &height);
  if (FAILED(result)) return Failure(result);
  if (!ImageSizeAllowed(width, height)) return DecodeStatus::kInvalidData;

  ComRef<IWICBitmapSource> converted;
  result = WICConvertBitmapSource(GUID_WICPixelFormat32bppBGRA, frame.get(), converted.put());
  if (FAILED(result)) return Failure(result);

  const DecodeStatus allocated = AllocatePixels(width, height, out);
  if (allocated != DecodeStatus::kOk) return allocated;
  // At most kMaxImagePixels * 4 = 256 MiB: the sizes fit a UINT.
  const UINT stride = width * 4;
  result = converted->CopyPixels(nullptr, stride, static_cast<UINT>(out->bgra.size()), out->bgra.data());
  if (FAILED(result)) return Failure(result);
  return DecodeStatus::kOk;
}

}  // namespace

DecodeStatus DecodeImage(const uint8_t* data, size_t size, DecodedImage* out) {
  *out = DecodedImage{};
  if (data == nullptr || size == 0 || size > 0xFFFFFFFFu) return DecodeStatus::kInvalidData;
  // Some decoders (Wine's JPEG one among them) decode the whole picture as
  // soon as they are made, before its size can be asked: the size the header
  // announces is checked first, for the formats whose header is read here.
  uint32_t width = 0;
  uint32_t height = 0;
  switch (ReadHeaderSize(data, size, &width, &height)) {
    case HeaderSize::kKnown:
      if (!ImageSizeAllowed(width, height)) return DecodeStatus::kInvalidData;
      break;
    case HeaderSize::kBroken:
      return DecodeStatus::kInvalidData;
    case HeaderSize::kOtherFormat:
      break;
  }
  DecodeStatus status = DecodeStatus::kInvalidData;
  {
    ComScope com;
    if (!com.usable()) return DecodeStatus::kInvalidData;
    ComRef<IWICImagingFactory> factory;
    const HRESULT created = CoCreateInstance(CLSID_WICImagingFactory, nullptr, CLSCTX_INPROC_SERVER,
                                             IID_IWICImagingFactory, reinterpret_cast<void**>(factory.put()));
    if (FAILED(created)) return Failure(created);
    status = DecodeWithFactory(factory.get(), data, size, out);
  }
  if (status != DecodeStatus::kOk) *out = DecodedImage{};
  return status;
}

}  // namespace d3dx9_image
