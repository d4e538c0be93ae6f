// Purging of the mail directory and the BID database: the whole file is
// first saved beside it as a ".old" copy ("system\bin\dirmes.old",
// "system\bin\biddb.old"), then replaced by the records that are kept.
// Progress lines go to the channel.  Both return 1 done, 0 failed (the
// PURGE command then answers "Fatal error : aborted").
#pragma once

// Removes killed messages and messages older than the limit of their kind
// (private mail, bulletins; in days, counted from midnight of the message's
// date), unless their keep byte is set; their text files go with them.
int PURG_mail(int channel, int privateDays, int bulletinDays);
// Removes the BIDs stored `days` days ago or more.
int PURG_bid(int channel, int days);
