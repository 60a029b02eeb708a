// The program's wiring: every hook of the floors below, set and taken away.
#include "app/app_bind.h"

#include "app/app_config.h"
#include "app/app_main.h"
#include "app/app_routing.h"
#include "app/dialogs.h"
#include "core/config.h"
#include "core/hooks.h"
#include "core/system.h"
#include "core/tracked_alloc.h"
#include "draw/draw.h"
#include "draw/draw_gps.h"
#include "draw/draw_view.h"
#include "gps/gps.h"
#include "gps/gps_device.h"
#include "gps/gps_track.h"
#include "gui/gui.h"
#include "gui/gui_screens.h"
#include "map/map_loadsave.h"
#include "map/map_webload.h"
#include "platform/dialog.h"
#include "platform/file_dialog.h"
#include "platform/gfx.h"
#include "platform/speech.h"
#include "routing/guidance.h"
#include "routing/routing.h"
#include "search/favorites.h"
#include "search/search.h"

void app_bind(int parts) {
    if (parts & APP_BIND_SPINE) {
        // Long jobs of every floor keep the window alive through this step,
        // and report their progress to the map view's status line.
        hooks_set_update(app_event_step);
        hooks_set_status(main_wnd_status);
    }
    if (parts & APP_BIND_ROUTING) {
        draw_hook.route = draw_gui_route;
        draw_hook.route_closest = route_closest_pos;
        draw_hook.label_keepout = app_label_keepout;
        draw_hook.next_road = app_next_road;
        route_stop_hook = route_stop;
    }
    if (parts & APP_BIND_GUI) {
        gui_screens_init();
        draw_hook.gui = gui_frame_draw;
        draw_hook.gui_invalidate = gui_invalidate;
        app_gui_bind();
    }
}

void app_unbind() {
    hooks_set_update(nullptr);
    hooks_set_status(nullptr);
    draw_hook = {};
    gpscallbacks = {};
    gui_hook = {};
    gui_event_hook = nullptr;
    route_stop_hook = nullptr;
}

void app_reset_all() {
    // From the top floor down: what a higher floor holds may point into a
    // lower one (windows into images, the routing run into the map cache).
    app_main_reset();
    dialogs_reset();
    app_unbind();
    gui_screens_reset();
    gui_reset();
    routing_reset();
    guide_reset();
    draw_reset();
    draw_view_reset();
    drawgps_reset();
    gps_reset();
    gps_device_reset();
    gps_track_reset();
    map_search_reset();
    fav_reset();
    map_webload_reset();
    map_loadsave_reset();
    speech_reset();
    file_dialog_reset();
    dlg_reset();
    gfx_reset();
    hooks_tick_reset();
    config_set_map_server_override(nullptr);
    config_reset();
    system_reset();
    ml_reset();
}
