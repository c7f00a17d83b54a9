import type { AccountView } from "../types";

/** An account as `account_list` answers it; id and uuid follow the name. */
export const testAccount = (username: string, active: boolean, over: Partial<AccountView> = {}): AccountView => ({
  id: `id-${username}`,
  kind: "offline",
  username,
  uuid: `uuid-${username}`,
  serverUrl: null,
  email: null,
  hasPassword: false,
  active,
  skinModel: "default",
  ...over,
});
