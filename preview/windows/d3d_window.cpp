// d3d_window.cpp — window class, device creation, read-back and Present.

#include "d3d_window.h"

#include "win_util.h"

namespace rillora_host {
namespace {

// Opens a Win32 window with a Direct3D 9 device whose back buffer matches the client area, then
// hands out each frame as pixels through ReadBack or on screen through Present. Open builds the
// window, the Direct3D object and the device in that order, and Close drops them in reverse.
// Posted input is handled in PumpMessages, whose dispatch runs WindowProc; that finds the object
// through the window's user data and sets quit_, which PumpMessages returns. The swap effect
// discards the back buffer, so a frame must be read back before it is presented.
constexpr const char* kWindowClass = "RilloraHostWindow";

bool RegisterWindowClass(WNDPROC proc) {
  // The class name can be registered only once per module, so success is remembered across
  // windows; after a failure the next call tries again.
  static bool registered = false;
  if (registered) return true;
  WNDCLASSEXA wc{};
  wc.cbSize = sizeof wc;
  wc.style = CS_HREDRAW | CS_VREDRAW;
  wc.lpfnWndProc = proc;
  wc.hInstance = GetModuleHandleA(nullptr);
  wc.hCursor = LoadCursor(nullptr, IDC_ARROW);
  wc.hbrBackground = static_cast<HBRUSH>(GetStockObject(BLACK_BRUSH));
  wc.lpszClassName = kWindowClass;
  registered = RegisterClassExA(&wc) != 0;
  return registered;
}

// The depth formats to try, the first the adapter takes with X8R8G8B8.
D3DFORMAT ChooseDepthFormat(IDirect3D9* d3d) {
  const D3DFORMAT candidates[] = {D3DFMT_D24X8, D3DFMT_D24S8};
  for (D3DFORMAT f : candidates) {
    // Two separate questions: whether the format exists as a depth surface at all, and whether it
    // can be paired with an X8R8G8B8 render target.
    if (SUCCEEDED(d3d->CheckDeviceFormat(D3DADAPTER_DEFAULT, D3DDEVTYPE_HAL, D3DFMT_X8R8G8B8,
                                         D3DUSAGE_DEPTHSTENCIL, D3DRTYPE_SURFACE, f)) &&
        SUCCEEDED(d3d->CheckDepthStencilMatch(D3DADAPTER_DEFAULT, D3DDEVTYPE_HAL, D3DFMT_X8R8G8B8,
                                              D3DFMT_X8R8G8B8, f))) {
      return f;
    }
  }
  return D3DFMT_UNKNOWN;
}

}  // namespace

D3DWindow::~D3DWindow() { Close(); }

LRESULT CALLBACK D3DWindow::WindowProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  // Null until Open has stored the pointer: CreateWindowExA already sends messages before it
  // returns, hence the checks below.
  auto* self = reinterpret_cast<D3DWindow*>(GetWindowLongPtrA(hwnd, GWLP_USERDATA));
  switch (message) {
    case WM_CLOSE:
      if (self != nullptr) self->quit_ = true;
      return 0;  // the window goes with Close, after the add-on's Stop
    case WM_KEYDOWN:
      if (wParam == VK_ESCAPE && self != nullptr) self->quit_ = true;
      return 0;
    case WM_ERASEBKGND:
      return 1;  // Present fills the whole client area
    default:
      return DefWindowProcA(hwnd, message, wParam, lParam);
  }
}

bool D3DWindow::Open(int width, int height, bool visible, const std::string& title, std::string* error) {
  // Makes reopening possible. A failure further down leaves what was already built in the members,
  // for the next Close or the destructor to release.
  Close();
  width_ = width;
  height_ = height;
  if (!RegisterWindowClass(&D3DWindow::WindowProc)) {
    *error = "cannot register the window class: " + SystemMessage(GetLastError());
    return false;
  }
  // A fixed-size window: the back buffer, and so the add-on's viewport, has
  // the client area's size.
  const DWORD style = WS_OVERLAPPED | WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX;
  RECT rect{0, 0, width, height};
  // Grows the client rectangle to the outer one, so left and top turn negative and the size has to
  // be taken as differences. With 3-pixel borders and a 23-pixel caption, 800x600 becomes -3, -26,
  // 803, 603, which is a window of 806x629.
  AdjustWindowRect(&rect, style, FALSE);
  window_ = CreateWindowExA(0, kWindowClass, title.c_str(), style, CW_USEDEFAULT, CW_USEDEFAULT,
                            rect.right - rect.left, rect.bottom - rect.top, nullptr, nullptr,
                            GetModuleHandleA(nullptr), nullptr);
  if (window_ == nullptr) {
    *error = "cannot create a window: " + SystemMessage(GetLastError());
    return false;
  }
  SetWindowLongPtrA(window_, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));

  d3d_ = Direct3DCreate9(D3D_SDK_VERSION);
  if (d3d_ == nullptr) {
    *error = "Direct3D 9 is not available (Direct3DCreate9 failed)";
    return false;
  }
  const D3DFORMAT depth = ChooseDepthFormat(d3d_);
  if (depth == D3DFMT_UNKNOWN) {
    *error = "the display adapter offers no 24-bit depth buffer with an X8R8G8B8 back buffer";
    return false;
  }
  D3DPRESENT_PARAMETERS pp{};
  pp.BackBufferWidth = static_cast<UINT>(width);
  pp.BackBufferHeight = static_cast<UINT>(height);
  pp.BackBufferFormat = D3DFMT_X8R8G8B8;
  pp.BackBufferCount = 1;
  pp.SwapEffect = D3DSWAPEFFECT_DISCARD;
  pp.hDeviceWindow = window_;
  pp.Windowed = TRUE;
  // The device makes and binds the depth buffer itself, at the back buffer's size, so there is no
  // separate surface to release in Close.
  pp.EnableAutoDepthStencil = TRUE;
  pp.AutoDepthStencilFormat = depth;
  // The host paces the frames itself.
  pp.PresentationInterval = D3DPRESENT_INTERVAL_IMMEDIATE;
  const HRESULT hr = d3d_->CreateDevice(D3DADAPTER_DEFAULT, D3DDEVTYPE_HAL, window_,
                                        D3DCREATE_SOFTWARE_VERTEXPROCESSING, &pp, &device_);
  if (FAILED(hr) || device_ == nullptr) {
    // Cleared so that Close does not call Release on a pointer left by a failed call.
    device_ = nullptr;
    *error = "cannot create a Direct3D 9 device of " + std::to_string(width) + "x" + std::to_string(height) +
             ": " + DescribeHresult(hr);
    return false;
  }
  // A window that stays hidden still serves ReadBack, which takes its pixels from the back buffer
  // and not from the screen.
  if (visible) {
    ShowWindow(window_, SW_SHOWNORMAL);
    UpdateWindow(window_);
  }
  return true;
}

void D3DWindow::Close() {
  // Children go before their parents: the surface came from the device, the device from d3d_, and
  // the device presents into the window, which therefore goes last. Setting each pointer to null
  // makes a second Close do nothing.
  if (systemCopy_ != nullptr) systemCopy_->Release();
  systemCopy_ = nullptr;
  if (device_ != nullptr) device_->Release();
  device_ = nullptr;
  if (d3d_ != nullptr) d3d_->Release();
  d3d_ = nullptr;
  if (window_ != nullptr) DestroyWindow(window_);
  window_ = nullptr;
}

bool D3DWindow::ReadBack(std::vector<uint32_t>* pixels, std::string* error) {
  HRESULT hr = S_OK;
  // Made on first use and kept for later frames. It cannot have a stale size, because Open calls
  // Close before it changes width_ and height_.
  if (systemCopy_ == nullptr) {
    hr = device_->CreateOffscreenPlainSurface(static_cast<UINT>(width_), static_cast<UINT>(height_),
                                              D3DFMT_X8R8G8B8, D3DPOOL_SYSTEMMEM, &systemCopy_, nullptr);
    if (FAILED(hr)) {
      systemCopy_ = nullptr;
      *error = "cannot create a surface to read the frame into: " + DescribeHresult(hr);
      return false;
    }
  }
  IDirect3DSurface9* backBuffer = nullptr;
  hr = device_->GetBackBuffer(0, 0, D3DBACKBUFFER_TYPE_MONO, &backBuffer);
  if (FAILED(hr) || backBuffer == nullptr) {
    *error = "cannot get the back buffer: " + DescribeHresult(hr);
    return false;
  }
  // This call copies without converting or scaling, which is why systemCopy_ lies in system memory
  // with the back buffer's exact size and format.
  hr = device_->GetRenderTargetData(backBuffer, systemCopy_);
  // GetBackBuffer added a reference; it is dropped before the result is checked, so both outcomes
  // release it.
  backBuffer->Release();
  if (FAILED(hr)) {
    *error = "cannot read the frame back (GetRenderTargetData): " + DescribeHresult(hr);
    return false;
  }
  D3DLOCKED_RECT locked{};
  hr = systemCopy_->LockRect(&locked, nullptr, D3DLOCK_READONLY);
  if (FAILED(hr) || locked.pBits == nullptr) {
    *error = "cannot lock the frame's copy: " + DescribeHresult(hr);
    return false;
  }
  pixels->resize(static_cast<size_t>(width_) * static_cast<size_t>(height_));
  for (int y = 0; y < height_; ++y) {
    // Pitch counts bytes and may exceed width * 4, so rows are stepped in bytes here and packed
    // tightly in the output. At width 100 with a pitch of 512, row 2 is read from byte 1024 and
    // written from element 200.
    const auto* row = reinterpret_cast<const uint32_t*>(static_cast<const unsigned char*>(locked.pBits) +
                                                        static_cast<ptrdiff_t>(y) * locked.Pitch);
    uint32_t* out = pixels->data() + static_cast<size_t>(y) * static_cast<size_t>(width_);
    // X8R8G8B8: the top byte is undefined; the frame is opaque.
    for (int x = 0; x < width_; ++x) out[x] = row[x] | 0xFF000000u;
  }
  systemCopy_->UnlockRect();
  return true;
}

bool D3DWindow::Present(std::string* error) {
  // The four nulls mean the whole back buffer, to the whole client area of the device's own
  // window. A lost device is reported as an error; no Reset is tried.
  const HRESULT hr = device_->Present(nullptr, nullptr, nullptr, nullptr);
  if (FAILED(hr)) {
    *error = hr == D3DERR_DEVICELOST ? std::string("the Direct3D device was lost")
                                     : "Present failed: " + DescribeHresult(hr);
    return false;
  }
  return true;
}

bool D3DWindow::PumpMessages() {
  MSG message;
  // Empties the queue without waiting, so it can run between frames. A null window takes messages
  // for the calling thread's windows, so this has to run on the thread that called Open.
  while (PeekMessageA(&message, nullptr, 0, 0, PM_REMOVE)) {
    TranslateMessage(&message);
    DispatchMessageA(&message);
  }
  return quit_;
}

}  // namespace rillora_host
