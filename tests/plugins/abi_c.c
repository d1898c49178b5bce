/* The plug-in header compiled as C: the same layout as seen from C++. */
#include "plugins/orv_plugin.h"

size_t OrvCOffset(int which) {
    switch (which) {
        case 0: return sizeof(orv_plugin);
        case 1: return sizeof(orv_media_plugin);
        case 2: return offsetof(orv_media_plugin, kinds);
        case 3: return offsetof(orv_media_plugin, mark);
        case 4: return sizeof(orv_channel_desc);
        case 5: return offsetof(orv_channel_desc, play_state);
        case 6: return sizeof(orv_data_block);
        case 7: return offsetof(orv_data_block, value_b);
        case 8: return sizeof(orv_play_state);
        case 9: return sizeof(orv_instance_header);
        default: return 0;
    }
}
