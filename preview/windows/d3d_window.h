// d3d_window.h — the host's window and its Direct3D 9 device: a HAL device
// with software vertex processing, an X8R8G8B8 back buffer of the viewport's
// size and a 24-bit depth buffer, on a window that stays hidden for headless
// runs. Frames are read back through GetRenderTargetData into a surface in
// system memory.
#pragma once

#include <windows.h>
#include <d3d9.h>

#include <cstdint>
#include <string>
#include <vector>

namespace rillora_host {

class D3DWindow {
 public:
  D3DWindow() = default;
  ~D3DWindow();
  D3DWindow(const D3DWindow&) = delete;
  D3DWindow& operator=(const D3DWindow&) = delete;

  // A window whose client area is width x height (shown when visible) and
  // the device on it. False with a one-line reason.
  bool Open(int width, int height, bool visible, const std::string& title, std::string* error);
  void Close();

  IDirect3DDevice9* Device() const { return device_; }
  int Width() const { return width_; }
  int Height() const { return height_; }

  // The host's frame around the add-on's Render: clear the target to black,
  // BeginScene, render(), EndScene.
  template <typename Render>
  void DrawFrame(Render render) {
    device_->Clear(0, nullptr, D3DCLEAR_TARGET, D3DCOLOR_XRGB(0, 0, 0), 1.0f, 0);
    device_->BeginScene();
    render();
    device_->EndScene();
  }
  // The back buffer as 0xFFRRGGBB pixels, top row first. Call after
  // DrawFrame and before Present: after Present the back buffer's content
  // is undefined (a discarding swap chain).
  bool ReadBack(std::vector<uint32_t>* pixels, std::string* error);
  bool Present(std::string* error);

  // Handles the window's messages; true once Esc or the close button asked
  // the run to end.
  bool PumpMessages();
  bool QuitRequested() const { return quit_; }

 private:
  static LRESULT CALLBACK WindowProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);

  HWND window_ = nullptr;
  IDirect3D9* d3d_ = nullptr;
  IDirect3DDevice9* device_ = nullptr;
  IDirect3DSurface9* systemCopy_ = nullptr;
  int width_ = 0;
  int height_ = 0;
  bool quit_ = false;
};

}  // namespace rillora_host
