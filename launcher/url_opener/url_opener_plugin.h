#ifndef URL_OPENER_PLUGIN_H_
#define URL_OPENER_PLUGIN_H_

#include "pos_core/ui/shell/host.h"

G_BEGIN_DECLS

/* Answers "open" with a link, handing it to the desktop's default handler. */
void url_opener_plugin_register_with_registrar(QuilloPluginRegistrar* registrar);

G_END_DECLS

#endif
