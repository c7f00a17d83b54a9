// Account records as the accounts commands answer them.
export type SkinModel = "default" | "slim";

export interface AccountView {
  id: string;
  kind: "offline" | "authlib";
  username: string;
  uuid: string;
  serverUrl: string | null;
  email: string | null;
  hasPassword: boolean;
  active: boolean;
  skinModel?: SkinModel | null;
}

export interface SkinView {
  skin: string;
  cape?: string | null;
  model: SkinModel;
}

export interface AuthlibProfile {
  id: string;
  name: string;
}

export type AuthlibLoginOutcome =
  | { outcome: "needProfile"; profiles: AuthlibProfile[]; serverUrl: string }
  | ({ outcome: "loggedIn" } & AccountView);

/** The account whose `active` is true, or null. */
export function activeAccountOf(list: AccountView[]): AccountView | null {
  return list.find((a) => a.active) ?? null;
}

/** The first character of a name in upper case, for the round avatars. */
export function avatarLetter(name: string): string {
  const first = [...name][0] ?? "?";
  return first.toUpperCase();
}
