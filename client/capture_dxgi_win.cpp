// The DXGI desktop-duplication back-end: Direct3D 11 and DXGI 1.2 hand over
// the desktop only when it changed; the changed region goes into a frame
// texture that always holds the whole desktop, which is copied to a staging
// texture the CPU reads, row by row into a DIB section, and the cursor is
// drawn into that with GDI as the GDI back-end does. The per-frame logic is
// in dxgi_frame.cpp; this file binds it to the COM objects.
#include <windows.h>

#include <d3d11.h>
#include <dxgi1_2.h>

#include <climits>
#include <new>
#include <vector>

#include "client/bmp.h"
#include "client/capture_backend_win.h"
#include "client/dxgi_frame.h"
#include "base/log.h"

namespace {

class ComDuplication : public DXGIDuplicationOps {
 public:
  explicit ComDuplication(DXGICaptureContext* record) : c_(record) {}
  int32_t AcquireNextFrame(uint32_t timeout_ms, uint32_t* metadata_size) override;
  int32_t GetFrameMoveRects(uint32_t size, void* buffer, uint32_t* used) override;
  int32_t GetFrameDirtyRects(uint32_t size, void* buffer, uint32_t* used) override;
  int32_t CopyDesktopRegion(const CaptureRect& region) override;
  void ReleaseDesktopImage() override;
  int32_t ReleaseFrame() override;
  void CopyFrameToStaging() override;
  int32_t MapStaging(const uint8_t** data, uint32_t* row_pitch) override;
  void UnmapStaging() override;

 private:
  DXGICaptureContext* c_;
};

}  // namespace

struct DXGICaptureContext {
  CaptureBackendInfo info{};
  uint8_t* pixels = nullptr;
  CaptureBitmapInfo bitmap{};
  HDC display = nullptr;
  HDC memory = nullptr;
  HBITMAP dib = nullptr;
  HGDIOBJ previous = nullptr;
  ID3D11Device* device = nullptr;
  ID3D11DeviceContext* context = nullptr;
  IDXGIOutputDuplication* duplication = nullptr;
  DXGI_OUTDUPL_FRAME_INFO frame_info{};
  IDXGIResource* desktop_image = nullptr;      // held only inside one acquire
  ID3D11Texture2D* desktop_texture = nullptr;  // held only inside one region copy
  ID3D11Texture2D* frame_texture = nullptr;
  ID3D11Texture2D* staging_texture = nullptr;
  DXGIFrameSource frames;  // the metadata buffer and its capacity
  ComDuplication ops{this};
};

namespace {

template <typename T>
void ReleaseCom(T** object) {
  if (*object) {
    (*object)->Release();
    *object = nullptr;
  }
}

int32_t ComDuplication::AcquireNextFrame(uint32_t timeout_ms, uint32_t* metadata_size) {
  HRESULT hr = c_->duplication->AcquireNextFrame(timeout_ms, &c_->frame_info, &c_->desktop_image);
  if (SUCCEEDED(hr)) *metadata_size = c_->frame_info.TotalMetadataBufferSize;
  return hr;
}

int32_t ComDuplication::GetFrameMoveRects(uint32_t size, void* buffer, uint32_t* used) {
  UINT required = 0;
  HRESULT hr =
      c_->duplication->GetFrameMoveRects(size, static_cast<DXGI_OUTDUPL_MOVE_RECT*>(buffer), &required);
  *used = required;
  return hr;
}

int32_t ComDuplication::GetFrameDirtyRects(uint32_t size, void* buffer, uint32_t* used) {
  UINT required = 0;
  HRESULT hr = c_->duplication->GetFrameDirtyRects(size, static_cast<RECT*>(buffer), &required);
  *used = required;
  return hr;
}

int32_t ComDuplication::CopyDesktopRegion(const CaptureRect& r) {
  HRESULT hr = c_->desktop_image->QueryInterface(__uuidof(ID3D11Texture2D),
                                                 reinterpret_cast<void**>(&c_->desktop_texture));
  if (FAILED(hr)) return hr;
  D3D11_BOX box = {static_cast<UINT>(r.left),  static_cast<UINT>(r.top),    0,
                   static_cast<UINT>(r.right), static_cast<UINT>(r.bottom), 1};
  c_->context->CopySubresourceRegion(c_->frame_texture, 0, r.left, r.top, 0, c_->desktop_texture, 0, &box);
  ReleaseCom(&c_->desktop_texture);
  return S_OK;
}

void ComDuplication::ReleaseDesktopImage() {
  ReleaseCom(&c_->desktop_image);
}

int32_t ComDuplication::ReleaseFrame() {
  return c_->duplication->ReleaseFrame();
}

void ComDuplication::CopyFrameToStaging() {
  c_->context->CopyResource(c_->staging_texture, c_->frame_texture);
}

int32_t ComDuplication::MapStaging(const uint8_t** data, uint32_t* row_pitch) {
  D3D11_MAPPED_SUBRESOURCE mapped = {};
  HRESULT hr = c_->context->Map(c_->staging_texture, 0, D3D11_MAP_READ, 0, &mapped);
  if (SUCCEEDED(hr)) {
    *data = static_cast<const uint8_t*>(mapped.pData);
    *row_pitch = mapped.RowPitch;
  }
  return hr;
}

void ComDuplication::UnmapStaging() {
  c_->context->Unmap(c_->staging_texture, 0);
}

void Debug(int line) {
  LogWrite(LogLock(), LOG_USER | LOG_DEBUG, "%s-%d: ", "ScreenCaptureDXGIRelease", line);
}

unsigned Hex(HRESULT hr) {
  return static_cast<unsigned>(hr);
}

bool CreateDevice(DXGICaptureContext* c) {
  static const D3D_FEATURE_LEVEL kLevels[] = {D3D_FEATURE_LEVEL_11_0, D3D_FEATURE_LEVEL_10_1,
                                              D3D_FEATURE_LEVEL_10_0, D3D_FEATURE_LEVEL_9_1};
  static const D3D_DRIVER_TYPE kTypes[] = {D3D_DRIVER_TYPE_HARDWARE, D3D_DRIVER_TYPE_WARP,
                                           D3D_DRIVER_TYPE_REFERENCE};
  HRESULT hr = E_FAIL;
  D3D_DRIVER_TYPE type = D3D_DRIVER_TYPE_UNKNOWN;
  for (D3D_DRIVER_TYPE t : kTypes) {
    type = t;
    D3D_FEATURE_LEVEL level;
    hr = D3D11CreateDevice(nullptr, t, nullptr, 0, kLevels, ARRAYSIZE(kLevels), D3D11_SDK_VERSION, &c->device,
                           &level, &c->context);
    if (SUCCEEDED(hr)) return true;
    LogWrite(LogLock(), LOG_SYSTEM | LOG_WARNING, "D3D11CreateDevice(): type=%d, result=%#08X",
             static_cast<int>(t), Hex(hr));
  }
  LogWrite(LogLock(), LOG_SYSTEM | LOG_ERROR, "D3D11CreateDevice(): type=%d, result=%#08X",
           static_cast<int>(type), Hex(hr));
  return false;
}

// The output to duplicate, or null (logged).
IDXGIOutput* ChooseOutput(DXGICaptureContext* c) {
  IDXGIDevice* dxgi_device = nullptr;
  HRESULT hr = c->device->QueryInterface(__uuidof(IDXGIDevice), reinterpret_cast<void**>(&dxgi_device));
  if (FAILED(hr)) {
    LogWrite(LogLock(), LOG_SYSTEM | LOG_ERROR,
             "D3D11Device.QueryInterface(): interface=IID_IDXGIDevice, result=%#08X", Hex(hr));
    return nullptr;
  }
  IDXGIAdapter* adapter = nullptr;
  hr = dxgi_device->GetParent(__uuidof(IDXGIAdapter), reinterpret_cast<void**>(&adapter));
  ReleaseCom(&dxgi_device);
  if (FAILED(hr)) {
    LogWrite(LogLock(), LOG_SYSTEM | LOG_ERROR,
             "DXGIDevice.GetParent(): interface=IID_IDXGIAdapter, result=%#08X", Hex(hr));
    return nullptr;
  }
  std::vector<IDXGIOutput*> outputs;
  std::vector<DXGIOutputInfo> infos;
  bool failed = false;
  for (UINT i = 0;; ++i) {
    IDXGIOutput* output = nullptr;
    if (adapter->EnumOutputs(i, &output) == DXGI_ERROR_NOT_FOUND) break;
    if (!output) continue;
    DXGI_OUTPUT_DESC desc;
    hr = output->GetDesc(&desc);
    if (FAILED(hr)) {
      LogWrite(LogLock(), LOG_SYSTEM | LOG_ERROR, "DXGIOutput.Ged3d11_texture2d_desc(): result=%#08X",
               Hex(hr));
      output->Release();
      failed = true;
      break;
    }
    LogWrite(LogLock(), LOG_SYSTEM | LOG_INFO, "DXGIOutput.Ged3d11_texture2d_desc(): %d %ls %d",
             static_cast<int>(i), desc.DeviceName, static_cast<int>(desc.AttachedToDesktop));
    outputs.push_back(output);
    const RECT& r = desc.DesktopCoordinates;
    infos.push_back(
        DXGIOutputInfo{desc.AttachedToDesktop != FALSE, CaptureRect{r.left, r.top, r.right, r.bottom}});
  }
  ReleaseCom(&adapter);
  const int chosen =
      failed ? -1
             : DXGIChooseOutput(infos.data(), static_cast<int>(infos.size()), c->info.width, c->info.height);
  if (!failed && chosen < 0)
    LogWrite(LogLock(), LOG_USER | LOG_ERROR, "No DXGI output attached to the desktop");
  IDXGIOutput* taken = nullptr;
  for (size_t i = 0; i < outputs.size(); ++i) {
    if (static_cast<int>(i) == chosen)
      taken = outputs[i];
    else
      outputs[i]->Release();
  }
  return taken;
}

bool Duplicate(DXGICaptureContext* c, IDXGIOutput* output) {
  IDXGIOutput1* output1 = nullptr;
  HRESULT hr = output->QueryInterface(__uuidof(IDXGIOutput1), reinterpret_cast<void**>(&output1));
  output->Release();
  if (FAILED(hr)) {
    LogWrite(LogLock(), LOG_SYSTEM | LOG_ERROR,
             "DXGIOutput.QueryInterface(): interface=IID_IDXGIOutput1, result=%#08X", Hex(hr));
    return false;
  }
  hr = output1->DuplicateOutput(c->device, &c->duplication);
  output1->Release();
  if (hr == DXGI_ERROR_NOT_CURRENTLY_AVAILABLE) {
    LogWrite(LogLock(), LOG_SYSTEM | LOG_ERROR,
             "DXGIOutput1.DuplicateOutput(): Duplication already exists, result=%#08X", Hex(hr));
    return false;
  }
  if (FAILED(hr)) {
    LogWrite(LogLock(), LOG_SYSTEM | LOG_ERROR, "DXGIOutput1.DuplicateOutput(): result=%#08X", Hex(hr));
    return false;
  }
  return true;
}

bool CreateTextures(DXGICaptureContext* c) {
  D3D11_TEXTURE2D_DESC desc = {};
  desc.Width = static_cast<UINT>(c->info.width);
  desc.Height = static_cast<UINT>(c->info.height);
  desc.MipLevels = 1;
  desc.ArraySize = 1;
  desc.Format = DXGI_FORMAT_B8G8R8A8_UNORM;
  desc.SampleDesc.Count = 1;
  desc.Usage = D3D11_USAGE_DEFAULT;
  HRESULT hr = c->device->CreateTexture2D(&desc, nullptr, &c->frame_texture);
  if (FAILED(hr)) {
    LogWrite(LogLock(), LOG_SYSTEM | LOG_ERROR, "D3D11Device.CreateTexture2D() stage: result=%#08X", Hex(hr));
    return false;
  }
  desc.Usage = D3D11_USAGE_STAGING;
  desc.CPUAccessFlags = D3D11_CPU_ACCESS_READ;
  hr = c->device->CreateTexture2D(&desc, nullptr, &c->staging_texture);
  if (FAILED(hr)) {
    LogWrite(LogLock(), LOG_SYSTEM | LOG_ERROR, "D3D11Device.CreateTexture2D() out: result=%#08X", Hex(hr));
    return false;
  }
  return true;
}

bool CreateImage(DXGICaptureContext* c) {
  c->memory = CreateCompatibleDC(c->display);
  if (!c->memory) {
    LogWrite(LogLock(), LOG_SYSTEM | LOG_ERROR, "Create compatible device context failed");
    return false;
  }
  CaptureFillBitmapInfo(&c->bitmap, c->info.width, c->info.height);
  void* bits = nullptr;
  c->dib = CreateDIBSection(c->memory, reinterpret_cast<BITMAPINFO*>(&c->bitmap), DIB_RGB_COLORS, &bits,
                            nullptr, 0);
  if (!c->dib || !bits) {
    LogWrite(LogLock(), LOG_SYSTEM | LOG_ERROR, "CreateDIBSection()");
    return false;
  }
  c->pixels = static_cast<uint8_t*>(bits);
  c->previous = SelectObject(c->memory, c->dib);
  if (!c->previous || c->previous == HGDI_ERROR) {
    c->previous = nullptr;
    LogWrite(LogLock(), LOG_SYSTEM | LOG_ERROR, "SelectObject()");
    return false;
  }
  return true;
}

}  // namespace

const CaptureBackendInfo* ScreenCaptureDXGIInfo(const DXGICaptureContext* dxgi) {
  return &dxgi->info;
}

uint8_t* ScreenCaptureDXGI(DXGICaptureContext* c, uint32_t timeout_ms) {
  if (!c) return nullptr;
  if (ScreenCaptureDXGIFrameToImage(&c->frames, timeout_ms, c->pixels) < 0) return nullptr;
  CaptureDrawCursor(c->memory);
  return c->pixels;
}

void ScreenCaptureDXGIRelease(DXGICaptureContext* c) {
  if (!c) return;
  if (c->desktop_texture) {
    Debug(__LINE__);
    ReleaseCom(&c->desktop_texture);
  }
  if (c->staging_texture) {
    Debug(__LINE__);
    ReleaseCom(&c->staging_texture);
  }
  if (c->frame_texture) {
    Debug(__LINE__);
    ReleaseCom(&c->frame_texture);
  }
  if (c->duplication) {
    Debug(__LINE__);
    ReleaseCom(&c->desktop_image);
    c->duplication->ReleaseFrame();  // normally fails: no frame is held between captures
    ReleaseCom(&c->duplication);
  }
  if (c->context) {
    Debug(__LINE__);
    ReleaseCom(&c->context);
  }
  if (c->device) {
    Debug(__LINE__);
    ReleaseCom(&c->device);
  }
  if (c->previous) {
    Debug(__LINE__);
    SelectObject(c->memory, c->previous);
  }
  if (c->dib) {
    Debug(__LINE__);
    DeleteObject(c->dib);
  }
  if (c->memory) {
    Debug(__LINE__);
    DeleteDC(c->memory);
  }
  if (c->display) {
    Debug(__LINE__);
    DeleteDC(c->display);
  }
  DXGIFrameSourceFree(&c->frames);
  delete c;
}

DXGICaptureContext* ScreenCaptureDXGIInit(const char* driver, const char* device, int width, int height) {
  DXGICaptureContext* c = new (std::nothrow) DXGICaptureContext;
  if (!c) {
    LogWrite(LogLock(), LOG_SYSTEM | LOG_ERROR, "malloc()");
    return nullptr;
  }
  c->info.width = width;
  c->info.height = height;
  c->display = CreateDCA(driver, device, nullptr, nullptr);
  if (!c->display) {
    LogWrite(LogLock(), LOG_SYSTEM | LOG_ERROR, "CreateDC()");
    delete c;
    return nullptr;
  }
  // Without DPI awareness a scaled desktop reports a smaller, virtualised size.
  SetProcessDPIAware();
  CaptureBackendInfo& info = c->info;
  info.screen_width = GetDeviceCaps(c->display, HORZRES);
  info.screen_height = GetDeviceCaps(c->display, VERTRES);
  if (info.width == 0) info.width = info.screen_width;
  if (info.height == 0) info.height = info.screen_height;
  info.bits_per_pixel = 32;
  info.planes = 1;
  if (info.width <= 0 || info.height <= 0 || info.width > INT_MAX / 4 / info.height) {
    LogWrite(LogLock(), LOG_SYSTEM | LOG_ERROR, "CreateDIBSection()");
    ScreenCaptureDXGIRelease(c);
    return nullptr;
  }
  info.frame_size = info.width * info.height * 4;
  c->frames.duplication = &c->ops;
  c->frames.width = info.width;
  c->frames.height = info.height;

  IDXGIOutput* output = nullptr;
  const bool ready = CreateDevice(c) && (output = ChooseOutput(c)) != nullptr && Duplicate(c, output) &&
                     CreateTextures(c) && CreateImage(c);
  if (!ready) {
    ScreenCaptureDXGIRelease(c);
    return nullptr;
  }
  if (!ScreenCaptureDXGI(c, 500)) {
    LogWrite(LogLock(), LOG_USER | LOG_ERROR, "ScreenCaptureDXGI() error.");
    ScreenCaptureDXGIRelease(c);
    return nullptr;
  }
  WriteBitmapFile(nullptr, c->pixels, info.frame_size, info.width, -info.height, 32, 0);
  return c;
}
