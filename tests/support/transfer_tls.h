#pragma once

#include "file/file_download.h"
#include "file/file_upload.h"
#include "util/tls_material.h"

#include <utility>

namespace vx::test {

// Where downloads and uploads find their TLS material, as the application's
// wiring sets it.
inline void setTransferTlsSource(const TlsSource& source)
{
    DownloadRegister::instance().setTlsSource(source);
    UploadRegisterEntry::setTlsSource(source);
}

// Downloads and uploads present `tls`, the material of a pairing.
inline void useTransferTls(VXTLSInfo tls)
{
    setTransferTlsSource([tls = std::move(tls)] { return std::optional<VXTLSInfo>(tls); });
}

} // namespace vx::test
