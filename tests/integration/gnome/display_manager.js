// The one thing GNOME Shell asks of a display manager before it builds its lock
// screen: org.gnome.DisplayManager's Manager answers its Version property on
// the system bus. The GNOME tests run this on their private system bus.
const { Gio, GLib } = imports.gi;

const xml = `<node><interface name="org.gnome.DisplayManager.Manager">
  <property name="Version" type="s" access="read"/></interface></node>`;
const manager = Gio.DBusExportedObject.wrapJSObject(xml, { get Version() { return '43.0'; } });
Gio.bus_own_name(Gio.BusType.SYSTEM, 'org.gnome.DisplayManager', Gio.BusNameOwnerFlags.NONE,
  (connection) => manager.export(connection, '/org/gnome/DisplayManager/Manager'),
  () => print('ready'), () => print('lost'));
new GLib.MainLoop(null, false).run();
