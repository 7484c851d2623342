// wic_png.cpp — factory, stream, PNG encoder, one frame of 24-bit BGR,
// written to a temporary file and moved over the target.

#include "wic_png.h"

#include <windows.h>
#include <wincodec.h>

#include <vector>

#include "win_util.h"

namespace rillora_host {
namespace {

// Releases a COM pointer at the end of the scope.
template <typename T>
class ComPtr {
 public:
  ComPtr() = default;
  ~ComPtr() {
    if (p_ != nullptr) p_->Release();
  }
  ComPtr(const ComPtr&) = delete;
  ComPtr& operator=(const ComPtr&) = delete;
  T** Out() { return &p_; }
  T* operator->() const { return p_; }
  T* Get() const { return p_; }

 private:
  T* p_ = nullptr;
};

// Encodes the pixels into the file at path (created or truncated).
bool EncodePng(const std::string& path, const std::string& shownPath, const uint32_t* pixels, int width, int height,
               std::string* error) {
  auto fail = [&](const char* step, HRESULT hr) {
    *error = "cannot write " + shownPath + ": " + step + " failed, " + DescribeHresult(hr);
    return false;
  };
  ComPtr<IWICImagingFactory> factory;
  HRESULT hr = CoCreateInstance(CLSID_WICImagingFactory, nullptr, CLSCTX_INPROC_SERVER, IID_IWICImagingFactory,
                                reinterpret_cast<void**>(factory.Out()));
  if (FAILED(hr)) return fail("creating the imaging factory", hr);
  ComPtr<IWICStream> stream;
  hr = factory->CreateStream(stream.Out());
  if (FAILED(hr)) return fail("creating a stream", hr);
  const std::wstring widePath = Widen(path);
  hr = stream->InitializeFromFilename(widePath.c_str(), GENERIC_WRITE);
  if (FAILED(hr)) return fail("opening the file", hr);
  ComPtr<IWICBitmapEncoder> encoder;
  hr = factory->CreateEncoder(GUID_ContainerFormatPng, nullptr, encoder.Out());
  if (FAILED(hr)) return fail("creating the PNG encoder", hr);
  hr = encoder->Initialize(stream.Get(), WICBitmapEncoderNoCache);
  if (FAILED(hr)) return fail("starting the encoder", hr);
  ComPtr<IWICBitmapFrameEncode> frame;
  hr = encoder->CreateNewFrame(frame.Out(), nullptr);
  if (FAILED(hr)) return fail("creating the frame", hr);
  hr = frame->Initialize(nullptr);
  if (FAILED(hr)) return fail("starting the frame", hr);
  hr = frame->SetSize(static_cast<UINT>(width), static_cast<UINT>(height));
  if (FAILED(hr)) return fail("setting the size", hr);
  WICPixelFormatGUID format = GUID_WICPixelFormat24bppBGR;
  hr = frame->SetPixelFormat(&format);
  if (FAILED(hr)) return fail("setting the pixel format", hr);
  if (!IsEqualGUID(format, GUID_WICPixelFormat24bppBGR)) {
    *error = "cannot write " + shownPath + ": the PNG encoder does not take 24-bit BGR pixels";
    return false;
  }
  const UINT stride = static_cast<UINT>(width) * 3u;
  std::vector<BYTE> rows(static_cast<size_t>(stride) * static_cast<size_t>(height));
  for (size_t i = 0, n = static_cast<size_t>(width) * static_cast<size_t>(height); i < n; ++i) {
    rows[i * 3 + 0] = static_cast<BYTE>(pixels[i]);
    rows[i * 3 + 1] = static_cast<BYTE>(pixels[i] >> 8);
    rows[i * 3 + 2] = static_cast<BYTE>(pixels[i] >> 16);
  }
  hr = frame->WritePixels(static_cast<UINT>(height), stride, static_cast<UINT>(rows.size()), rows.data());
  if (FAILED(hr)) return fail("writing the pixels", hr);
  hr = frame->Commit();
  if (FAILED(hr)) return fail("finishing the frame", hr);
  hr = encoder->Commit();
  if (FAILED(hr)) return fail("finishing the file", hr);
  return true;
}

}  // namespace

bool WritePngWic(const std::string& path, const uint32_t* pixels, int width, int height, std::string* error) {
  if (IsFolder(path)) {
    *error = "cannot write " + path + ": it is a folder";
    return false;
  }
  // Written beside the target and moved over it once complete, so a failed
  // write never leaves a half picture under the frame's name; a failure
  // removes only the temporary file this call made.
  const std::string temporary = path + "." + std::to_string(GetCurrentProcessId()) + ".tmp";
  if (!EncodePng(temporary, path, pixels, width, height, error)) {
    DeleteFileA(temporary.c_str());
    return false;
  }
  if (!MoveFileExA(temporary.c_str(), path.c_str(), MOVEFILE_REPLACE_EXISTING)) {
    *error = "cannot write " + path + ": " + SystemMessage(GetLastError());
    DeleteFileA(temporary.c_str());
    return false;
  }
  return true;
}

}  // namespace rillora_host
