// The one form in which the web page shows a time.

'use strict';

// local_time(seconds): the moment SECONDS after the epoch in the router's
// local time, as "YYYY-MM-DD HH:MM:SS", in any language.
export function local_time(seconds) {
	const t = localtime(seconds);

	return sprintf('%04d-%02d-%02d %02d:%02d:%02d', t.year, t.mon, t.mday, t.hour, t.min, t.sec);
}
