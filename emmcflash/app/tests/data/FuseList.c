/*===========================================================================

                      INCLUDE FILES FOR MODULE

===========================================================================*/
#include "velmar_fuse.h"

/*===========================================================================
 
                            DEFINITIONS
 
 ===========================================================================*/
 
/*List of Fuses to be Blown*/
/*   Notes:
 
  The ZELK tool auto generates the file. 
 
  The blowing of Fuses is done in order starting with velmar_fuse_data[0]  and proceeds
  until last entry  { NULL, 0x0, 0x0} is found.
 
  *** IMPORTANT *** 
  In case of fuses with 63-56 scheme, such that the FEC enable bits lie in different
  regions/rows than the Data, Please ensure that Data bits are blown First before
  updating FEC. ( Data rows placed first in the list than FEC rows) Once FEC bits
  are blown and FEC enabled, data bits should NOT be blown.

*/


const struct velmar_fuse_data_type velmar_fuse_data[] =
{
   { 0x00780000, 0x00000001, 0x00000000 },   // secure boot
   /* ignored corrected address 0x00780008 */
   { 0x007800a0, 0xffffffff, 0x80000000 },
   /* End of Entries */
   { NULL, 0x0, 0x0},
};

