/*
 * Turns a medium type code into its enum name by using the code as a table index.
 */
#include "VMOpticalDrive.h"

#include <array>

QString MediumTypeCodeToStr(TMediumTypeCode ACode)
{
    // The entries must keep the order of TMediumTypeCode: code 5 gives mtcDVD_R. A code of 28 or
    // more falls back to mtcUnknown.
    static constexpr std::array<const char16_t*, 28> kNames = {
        u"mtcUnknown", u"mtcCD_ROM", u"mtcCD_R", u"mtcCD_RW", u"mtcDVD_ROM", u"mtcDVD_R", u"mtcDVD_RAM",
        u"mtcDVD_RW_RO", u"mtcDVD_RW", u"mtcDVD_RW_SR", u"mtcDVD_PLUS_RW", u"mtcDVD_PLUS_R", u"mtcDD_CD_ROM",
        u"mtcDD_CD_R", u"mtcDD_CD_RW", u"mtcDVD_RDL_Plus", u"mtcDVD_RWDL_Plus", u"mtcDVD_MRDL", u"mtcBluray_R",
        u"mtcBluray_RE", u"mtcBluray_ROM", u"mtcBluray_R_RRM", u"mtcHDDVD_ROM", u"mtcHDDVD_R", u"mtcHDDVD_RAM",
        u"mtcHDDVD_RW", u"mtcHDDVD_R_DL", u"mtcHDDVD_RW_DL"};
    const size_t index = size_t(ACode);
    return index < kNames.size() ? QString::fromUtf16(kNames[index]) : QString::fromUtf16(kNames[0]);
}
