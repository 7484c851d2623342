// conformance_runner.cpp — rillora-conformance.exe: the conformance table
// (conformance_table.h) run against the system's own Direct3D 9, one fresh
// device per row, on a hidden window.
//
// Prints one line per row,
//   ROW <name> result=0x<hex> expected=0x<hex> pointer=<0|1> centre=0x<rgb>
// where centre is the centre pixel's red, green and blue after the row (the
// back buffer has no alpha), and a last line "DONE <rows>". Exit 0 when
// every row ran (whatever the answers), 1 with a one-line reason when no
// device could be made.

#include <windows.h>

#include <cstdio>

#include "conformance_table.h"
#include "d3d9/d3d9.h"

namespace {

using conformance::kMinHeight;
using conformance::kMinWidth;

HWND MakeWindow() {
  WNDCLASSA wc = {};
  wc.lpfnWndProc = DefWindowProcA;
  wc.hInstance = GetModuleHandleA(nullptr);
  wc.lpszClassName = "RilloraConformance";
  RegisterClassA(&wc);
  return CreateWindowExA(0, wc.lpszClassName, "conformance", WS_OVERLAPPEDWINDOW, 0, 0, kMinWidth, kMinHeight,
                         nullptr, nullptr, wc.hInstance, nullptr);
}

IDirect3DDevice9* MakeDevice(IDirect3D9* d3d, HWND window, HRESULT* result) {
  D3DPRESENT_PARAMETERS pp = {};
  pp.BackBufferWidth = kMinWidth;
  pp.BackBufferHeight = kMinHeight;
  pp.BackBufferFormat = D3DFMT_X8R8G8B8;
  pp.BackBufferCount = 1;
  pp.SwapEffect = D3DSWAPEFFECT_DISCARD;
  pp.hDeviceWindow = window;
  pp.Windowed = TRUE;
  pp.EnableAutoDepthStencil = TRUE;
  // A depth buffer without stencil bits, as the platform's devices have.
  pp.AutoDepthStencilFormat = D3DFMT_D24X8;
  IDirect3DDevice9* device = nullptr;
  *result = d3d->CreateDevice(D3DADAPTER_DEFAULT, D3DDEVTYPE_HAL, window, D3DCREATE_SOFTWARE_VERTEXPROCESSING, &pp,
                              &device);
  return SUCCEEDED(*result) ? device : nullptr;
}

// The back buffer's centre pixel as 0xRRGGBB, or 0xFFFFFFFF when it cannot
// be read.
DWORD CentrePixel(IDirect3DDevice9* device) {
  DWORD rgb = 0xFFFFFFFFu;
  IDirect3DSurface9* back = nullptr;
  IDirect3DSurface9* copy = nullptr;
  if (SUCCEEDED(device->GetBackBuffer(0, 0, D3DBACKBUFFER_TYPE_MONO, &back)) &&
      SUCCEEDED(device->CreateOffscreenPlainSurface(kMinWidth, kMinHeight, D3DFMT_X8R8G8B8, D3DPOOL_SYSTEMMEM,
                                                    &copy, nullptr)) &&
      SUCCEEDED(device->GetRenderTargetData(back, copy))) {
    D3DLOCKED_RECT locked;
    if (SUCCEEDED(copy->LockRect(&locked, nullptr, D3DLOCK_READONLY))) {
      const BYTE* row = static_cast<const BYTE*>(locked.pBits) + (kMinHeight / 2) * locked.Pitch;
      rgb = reinterpret_cast<const DWORD*>(row)[kMinWidth / 2] & 0x00FFFFFFu;
      copy->UnlockRect();
    }
  }
  if (copy != nullptr) copy->Release();
  if (back != nullptr) back->Release();
  return rgb;
}

}  // namespace

int main() {
  HWND window = MakeWindow();
  if (window == nullptr) {
    std::printf("rillora-conformance: cannot create a window (error %lu)\n", GetLastError());
    return 1;
  }
  IDirect3D9* d3d = Direct3DCreate9(D3D_SDK_VERSION);
  if (d3d == nullptr) {
    std::printf("rillora-conformance: Direct3DCreate9 failed: no Direct3D 9 on this system\n");
    return 1;
  }
  conformance::SceneHooks scene;
  scene.begin = [](IDirect3DDevice9* d) { d->BeginScene(); };
  scene.end = [](IDirect3DDevice9* d) { d->EndScene(); };
  int rows = 0;
  for (const conformance::Row& row : conformance::kRows) {
    HRESULT made = S_OK;
    IDirect3DDevice9* device = MakeDevice(d3d, window, &made);
    if (device == nullptr) {
      std::printf("rillora-conformance: CreateDevice failed with 0x%08lx\n", static_cast<unsigned long>(made));
      d3d->Release();
      return 1;
    }
    conformance::PrepareDevice(device);
    const conformance::Outcome out = conformance::RunRow(device, row, &scene);
    std::printf("ROW %s result=0x%08lx expected=0x%08lx pointer=%d centre=0x%06lx%s\n", row.name,
                static_cast<unsigned long>(out.result), static_cast<unsigned long>(row.expected), out.pointer ? 1 : 0,
                static_cast<unsigned long>(CentrePixel(device)), out.setupFailed ? " setup-failed" : "");
    device->Release();
    ++rows;
  }
  d3d->Release();
  DestroyWindow(window);
  std::printf("DONE %d\n", rows);
  return 0;
}
