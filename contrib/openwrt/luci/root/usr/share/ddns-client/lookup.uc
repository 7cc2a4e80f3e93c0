// What each account's domain points at, as the router's own resolver
// answers, for the web page's status: the IPv4 addresses of the domain of
// every enabled account of /etc/config/ddns-client, looked up together
// within one time limit, kept in /var/run/ddns-client/lookup.json with the
// time they were asked. rpcd's plugin starts this in the background, so
// that a name server that does not answer never holds up rpcd, which
// answers one call at a time.
//
//   { "time": SECONDS, "domains": { DOMAIN: ANSWER, ... } }
//
// where ANSWER is { "addresses": [ ... ] }, { "none": true } (the name
// server says the domain has no IPv4 address), { "silent": true } (no
// answer within the limit), { "rcode": CODE } (another answer: SERVFAIL,
// REFUSED), or { "unusable": true } (a name that DNS cannot carry).

'use strict';

import { cursor } from 'uci';
import { query } from 'resolv';
import { writefile, rename } from 'fs';
import { looked_up_domains } from '/usr/share/ddns-client/common.uc';

const run_dir = '/var/run/ddns-client';
const limit_ms = 2000;

const uci = cursor();

uci.load('ddns-client');

const domains = looked_up_domains(uci);

// A name as DNS carries it: labels of letters, digits, - and _, of 63
// bytes at most, 253 in all.
function usable(name) {
	return length(name) <= 253 && match(name, /^([A-Za-z0-9_]([A-Za-z0-9_-]{0,61}[A-Za-z0-9_])?\.)*[A-Za-z0-9_]([A-Za-z0-9_-]{0,61}[A-Za-z0-9_])?\.?$/) != null;
}

const asked = time();
const names = filter(domains, usable);
const replies = length(names) ? query(names, { type: [ 'A' ], timeout: limit_ms, retries: 2 }) : {};
const result = {};

for (let name in domains) {
	const reply = replies?.[name];

	if (!usable(name))
		result[name] = { unusable: true };
	else if (length(reply?.A))
		result[name] = { addresses: reply.A };
	else if (reply?.rcode == null || reply.rcode == 'NOERROR' || reply.rcode == 'NXDOMAIN')
		result[name] = reply ? { none: true } : { silent: true };
	else if (reply.rcode == 'TIMEOUT')
		result[name] = { silent: true };
	else
		result[name] = { rcode: reply.rcode };
}

// Written whole, then put in place: a reader never sees half of it.
const file = `${run_dir}/lookup.json`;

if (writefile(`${file}.new`, sprintf('%J', { time: asked, domains: result })) != null)
	rename(`${file}.new`, file);
