#ifndef MY_APPLICATION_H_
#define MY_APPLICATION_H_

#include <gtk/gtk.h>

G_BEGIN_DECLS

G_DECLARE_FINAL_TYPE(MyApplication, my_application, MY, APPLICATION, GtkApplication)

/* Creates the application: program name and "application-id" set to the application identifier,
 * non-unique (every start is its own instance). */
MyApplication* my_application_new(void);

G_END_DECLS

#endif
