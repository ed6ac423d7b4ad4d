#include "image/DimgConv.h"

int32_t YR[256], YG[256], YB[256];
int32_t CrR[256], CrG[256], CrB[256];
int32_t CbR[256], CbG[256], CbB[256];
int32_t RCr[256], GCr[256], GCb[256], BCb[256];

namespace {

// Factors in units of 1/100000, so that every entry is an exact integer
// product rounded once, the same in both float builds.
void FillTable(int32_t* table, int32_t bias, int64_t factor)
{
    for (int32_t i = 0; i < 256; ++i) {
        int64_t product = (i - bias) * factor;
        // Halves away from zero; division truncates towards zero.
        int64_t half = product < 0 ? -50000 : 50000;
        table[i] = static_cast<int32_t>((product + half) / 100000);
    }
}

}  // namespace

bool _DimgInitYCbCrTable()
{
    FillTable(YR, 0, 3827200);
    FillTable(YG, 0, 7513600);
    FillTable(YB, 0, 1459200);
    FillTable(CrR, 0, 6400000);
    FillTable(CrG, 0, -5359232);
    FillTable(CrB, 0, -1040768);
    FillTable(CbR, 0, -2159872);
    FillTable(CbG, 0, -4240128);
    FillTable(CbB, 0, 6400000);
    FillTable(RCr, 128, 140200);
    FillTable(GCr, 128, -9140992);
    FillTable(GCb, 128, -4404992);
    FillTable(BCb, 128, 177200);
    return true;
}
