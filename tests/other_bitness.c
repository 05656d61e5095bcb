/* A library built for another bitness or platform than the hosts that are
 * given it, which each host loading the device library at run time must
 * name as such rather than by the loader's number. */
int stdea(int channel) { return channel; }
