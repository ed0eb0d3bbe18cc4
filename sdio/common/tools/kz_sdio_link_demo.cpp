// kz_sdio_link_demo [SIZE...]: the host side of the companion link on the
// SDIO simulator (KZ_ROOT; a chip program such as kz_sdio_chip_echo must be
// listening first). Opens "/dev/sdio_host" through the channel library's
// device class, resets the chip with CDevCtrl::Reset (its rescan bytes land
// in <root>/.host/commands.log), then writes a block of each SIZE (default
// 1024 and 65536), waits for the answer, reads it back and checks that it
// is the block with its first byte inverted. Exit status 0 when every block
// came back so.
#include "kz_link_devctrl.h"
#include "kz_link_drv.h"
#include "kz_sdio_host_ioctl.h"
#include "kz_sdio_sim.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

int main(int argc, char **argv)
{
    std::vector<unsigned> sizes;
    for (int i = 1; i < argc; i++)
        sizes.push_back(unsigned(strtoul(argv[i], nullptr, 0)));
    if (sizes.empty())
        sizes = {1024, 65536};
    KZ_LOG()->ActivePrint2Console(KZ_TRUE);
    IDrv *drv = CDrvFactory::CreateObject(CHANNEL_SDIO_MASTER);
    CHANNEL_ATTRIBUTE_T attr = {CHANNEL_SDIO_MASTER, const_cast<char *>(KZ_SDIO_HOST_NODE)};
    if (!drv || drv->Open(attr) != 0) {
        fprintf(stderr, "cannot open %s\n", KZ_SDIO_HOST_NODE);
        return 1;
    }
    CDevCtrl ctl;
    ctl.m_pDrv = drv;
    uint32_t rc = ctl.Reset();
    printf("reset: 0x%X, function bound: %d\n", rc, kz_sdio_sim_bound());
    int status = rc == 0 ? 0 : 1;
    for (unsigned size : sizes) {
        if (status || size == 0 || size > ZUROZO_XFER_MAX)
            break;
        std::vector<uint8_t> out(size), back(size);
        for (unsigned i = 0; i < size; i++)
            out[i] = uint8_t(i * 13 + 7);
        bool ok = drv->Write(out.data(), size, 0) == int(size) && drv->IoCtl(SDIO_OP_READ_WAIT, nullptr) == 0 &&
                  drv->Read(back.data(), size, 0) == int(size) && drv->IoCtl(SDIO_OP_READ_WAIT, nullptr) == 0;
        out[0] ^= 0xff;
        ok = ok && back == out;
        printf("block of %u bytes: %s\n", size, ok ? "echoed" : "FAILED");
        if (!ok)
            status = 1;
    }
    drv->Close();
    CDrvFactory::DestoryObject(drv);
    return status;
}
